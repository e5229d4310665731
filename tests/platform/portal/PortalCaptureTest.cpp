// SPDX-License-Identifier: GPL-3.0-or-later
// The capture flow on Wayland: a region dragged on our overlay, over the frozen
// picture of the screen cast, comes out of the cast exactly; a refused consent
// ends a capture silently.
#include "PortalTestSupport.h"
#include "RegionDrag.h"

#include "capture/CaptureService.h"
#include "platform/portal/PortalBackend.h"

#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tessaloom {
namespace {

using test::ColourWindow;
using namespace tessaloom::test;

class PortalCaptureTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QFile::remove(test::stackFile(QStringLiteral("refuse")));
        auto created = portal::PortalBackend::create(
            std::make_shared<QSettings>(folder_.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat));
        ASSERT_TRUE(created) << created.error().description.toStdString();
        backend_ = std::move(*created);
        service_ = std::make_unique<CaptureService>(*backend_);
    }

    QTemporaryDir folder_;
    std::unique_ptr<portal::PortalBackend> backend_;
    std::unique_ptr<CaptureService> service_;
};

TEST_F(PortalCaptureTest, RegionDraggedOnTheOverlayIsCutFromTheCast)
{
    ColourWindow window(Qt::red, Qt::green);
    ASSERT_TRUE(window.showOnScreen());

    const Outcome outcome = captureRegion(*service_, [](RegionView *view) { drag(view, {600, 100}, {680, 150}); });
    ASSERT_TRUE(outcome) << outcome.error().description.toStdString();
    ASSERT_TRUE(*outcome);
    const QImage &image = **outcome;
    ASSERT_EQ(image.size(), QSize(80, 50));
    EXPECT_EQ(image.pixel(0, 0), QColor(Qt::red).rgb());
    EXPECT_EQ(image.pixel(39, 49), QColor(Qt::red).rgb());
    EXPECT_EQ(image.pixel(40, 0), QColor(Qt::green).rgb());
    EXPECT_EQ(image.pixel(79, 49), QColor(Qt::green).rgb());
    EXPECT_TRUE(service_->selecting().isEmpty());
}

TEST_F(PortalCaptureTest, ARefusedConsentEndsTheCaptureWithoutAnError)
{
    QFile refuse(test::stackFile(QStringLiteral("refuse")));
    ASSERT_TRUE(refuse.open(QIODevice::WriteOnly));
    ChooserAnswer answer;
    answer.index = 0;
    answer.arm(*service_);
    const Outcome outcome = captureNow(*service_, CaptureMode::display);
    ASSERT_TRUE(outcome) << outcome.error().description.toStdString();
    EXPECT_FALSE(*outcome);
    EXPECT_FALSE(answer.shown);

    // A region capture ends before any overlay: there is no picture to select on.
    int overlays = 0;
    const Outcome region = captureRegion(
        *service_, [](RegionView *) { ADD_FAILURE() << "an overlay came up"; }, QString(), &overlays);
    ASSERT_TRUE(region) << region.error().description.toStdString();
    EXPECT_FALSE(*region);
    EXPECT_EQ(overlays, 0);

    // A remembered answer the desktop has forgotten brings its dialog back; refused
    // there, it is the user's answer, and the dialog does not come a second time.
    auto settings =
        std::make_shared<QSettings>(folder_.filePath(QStringLiteral("forgotten.ini")), QSettings::IniFormat);
    settings->setValue(portal::PortalBackend::restoreTokenKey, QStringLiteral("00000000-1111-2222-3333-444444444444"));
    auto forgotten = portal::PortalBackend::create(settings);
    ASSERT_TRUE(forgotten) << forgotten.error().description.toStdString();
    CaptureService capture(**forgotten);
    answer.arm(capture);
    const int before = test::chooserRuns();
    const Outcome refusedAgain = captureNow(capture, CaptureMode::display);
    ASSERT_TRUE(refusedAgain) << refusedAgain.error().description.toStdString();
    EXPECT_FALSE(*refusedAgain);
    EXPECT_EQ(test::chooserRuns(), before + 1);
}

} // namespace
} // namespace tessaloom
