// SPDX-License-Identifier: GPL-3.0-or-later
// The portal backend on a desktop of two outputs of which the user shared only the
// second (the chooser prints HEADLESS-2), as the wlroots portal reports it: its one
// stream at 0,0, labelled a window. The output not shared is neither offered nor
// captured; where nothing the portal says tells the two apart, that is said.
#include "PortalTestSupport.h"

#include "platform/portal/PortalBackend.h"
#include "platform/portal/PortalScreenshot.h"

#include <QCoro/QCoroTask>
#include <QDBusConnection>
#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tessaloom {
namespace {

const QRgb secondColour = qRgb(0, 255, 0);

bool sway(const QString &command)
{
    QProcess process;
    process.start(QStringLiteral("swaymsg"), {command});
    return process.waitForFinished(10000) && process.exitCode() == 0;
}

// Gives the desktop a second output of `pixels` at `scale` right of the first, filled
// with `colour`, and waits until Qt sees it so.
bool secondOutput(QSize pixels, double scale, const QString &colour = QStringLiteral("#00ff00"))
{
    const auto second = [] {
        const auto screens = QGuiApplication::screens();
        for (QScreen *screen : screens)
            if (screen->name() == QLatin1String("HEADLESS-2"))
                return screen;
        return static_cast<QScreen *>(nullptr);
    };
    if (!second() && !sway(QStringLiteral("create_output")))
        return false;
    if (!sway(QStringLiteral("output HEADLESS-2 resolution %1x%2 position 1280 0 scale %3 bg %4 solid_color")
                  .arg(pixels.width())
                  .arg(pixels.height())
                  .arg(scale)
                  .arg(colour)))
        return false;
    const QSize points = (QSizeF(pixels) / scale).toSize();
    // The backgrounds are drawn again after each change, grey until then.
    const QRgb first = qRgb(0x33, 0x66, 0x99);
    const QRgb wanted = QColor(colour).rgb();
    return test::waitUntil(
        [&] {
            return second() && second()->geometry() == QRect(QPoint(1280, 0), points)
                   && test::ColourWindow::screenPixel(QPoint(5, 5)) == first
                   && test::ColourWindow::screenPixel(QPoint(1285, 5)) == wanted;
        },
        std::chrono::seconds(30));
}

class PortalOutputsTest : public testing::Test {
protected:
    std::unique_ptr<portal::PortalBackend> grantedBackend()
    {
        auto settings =
            std::make_shared<QSettings>(folder_.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
        auto backend = portal::PortalBackend::create(settings);
        EXPECT_TRUE(backend) << backend.error().description.toStdString();
        if (!backend)
            return nullptr;
        const auto granted = QCoro::waitFor((*backend)->ensureAccess());
        EXPECT_TRUE(granted) << granted.error().description.toStdString();
        return granted ? std::move(*backend) : nullptr;
    }

    static Result<std::optional<QImage>> capture(ScreenBackend &backend, const QScreen *screen)
    {
        // The ids count Qt's screens from one, the primary first.
        quint32 id = screen == QGuiApplication::primaryScreen() ? 1 : 2;
        const QRect whole(QPoint(), screen->geometry().size() * screen->devicePixelRatio());
        return QCoro::waitFor(backend.capture(CaptureRequest::displayArea(id, whole)));
    }

    // The shared output is the only one offered, and its capture is of its pixels; the
    // other is refused by name.
    static void expectOnlySecondShared(portal::PortalBackend &backend, QSize pixels)
    {
        const auto offered = backend.displays();
        ASSERT_TRUE(offered);
        ASSERT_EQ(offered->size(), 1u) << "the output not shared is offered";
        EXPECT_EQ(offered->front().name, QStringLiteral("HEADLESS-2"));
        EXPECT_EQ(offered->front().pixelGeometry.size(), pixels);

        const auto shared = QCoro::waitFor(backend.capture(
            CaptureRequest::displayArea(offered->front().id, QRect(QPoint(), offered->front().pixelGeometry.size()))));
        ASSERT_TRUE(shared && *shared) << (shared ? "" : shared.error().description.toStdString());
        ASSERT_EQ((*shared)->size(), pixels);
        EXPECT_EQ((*shared)->pixel(pixels.width() / 2, pixels.height() / 2), secondColour);

        const auto other = capture(backend, QGuiApplication::primaryScreen());
        ASSERT_FALSE(other) << "the output not shared was captured";
        EXPECT_TRUE(hasScreenCode(other.error(), ScreenErrorCode::noSuchDisplay));
        EXPECT_TRUE(other.error().description.contains(QStringLiteral("HEADLESS-1")))
            << other.error().description.toStdString();
    }

    QTemporaryDir folder_;
};

TEST_F(PortalOutputsTest, AnOutputOfItsOwnSizeIsToldBySize)
{
    ASSERT_TRUE(secondOutput({1600, 900}, 2));
    auto backend = grantedBackend();
    ASSERT_TRUE(backend);
    expectOnlySecondShared(*backend, {1600, 900});
}

// The desktop's own screenshot, which stands in where a cast sends nothing, draws the
// whole layout at the larger scale: each display is cut from it whole, at its own size.
TEST_F(PortalOutputsTest, TheDesktopsScreenshotIsCutPerDisplayAtItsOwnScale)
{
    ASSERT_TRUE(secondOutput({1600, 900}, 2));
    std::vector<DisplayInfo> displays;
    const auto screens = QGuiApplication::screens();
    for (const QScreen *screen : screens) {
        DisplayInfo display;
        display.id = quint32(displays.size() + 1);
        display.name = screen->name();
        display.scale = screen->devicePixelRatio();
        display.logicalGeometry = QRectF(screen->geometry());
        display.pixelGeometry =
            QRect(screen->geometry().topLeft() * display.scale, screen->geometry().size() * display.scale);
        displays.push_back(display);
    }
    ASSERT_EQ(displays.size(), 2u);
    const auto shot = QCoro::waitFor(portal::takeScreenshot(QDBusConnection::sessionBus()));
    ASSERT_TRUE(shot) << shot.error().description.toStdString();
    for (const DisplayInfo &display : displays) {
        SCOPED_TRACE(display.name.toStdString());
        const QImage part = portal::cutDisplay(*shot, displays, display);
        const bool second = display.name == QLatin1String("HEADLESS-2");
        ASSERT_EQ(part.size(), second ? QSize(1600, 900) : QSize(1280, 720));
        const QRgb colour = second ? secondColour : qRgb(0x33, 0x66, 0x99);
        // (Within a step of rounding: the compositor draws a scale-1 output at scale 2.)
        for (const QPoint at :
             {QPoint(0, 0), QPoint(part.width() - 1, part.height() - 1), QPoint(part.width() / 2, part.height() / 2)}) {
            const QRgb seen = part.pixel(at);
            EXPECT_LE(std::abs(qRed(seen) - qRed(colour)) + std::abs(qGreen(seen) - qGreen(colour))
                          + std::abs(qBlue(seen) - qBlue(colour)),
                      6)
                << at.x() << "," << at.y() << ": " << QColor(seen).name().toStdString();
        }
    }
}

TEST_F(PortalOutputsTest, OutputsOfOneSizeAreToldByWhatTheyShow)
{
    ASSERT_TRUE(secondOutput({1280, 720}, 1));
    auto backend = grantedBackend();
    ASSERT_TRUE(backend);
    expectOnlySecondShared(*backend, {1280, 720});
}

TEST_F(PortalOutputsTest, OutputsThatLookAlikeAreNotGuessedAt)
{
    // Both show the desktop's background, as the first output does.
    ASSERT_TRUE(secondOutput({1280, 720}, 1, QStringLiteral("#336699")));
    auto backend = grantedBackend();
    ASSERT_TRUE(backend);

    // The stream fits either output: neither is captured, and the user is told why.
    const auto screens = QGuiApplication::screens();
    for (const QScreen *screen : screens) {
        const auto captured = capture(*backend, screen);
        ASSERT_FALSE(captured) << qPrintable(screen->name()) << " was captured on a guess";
        EXPECT_TRUE(hasScreenCode(captured.error(), ScreenErrorCode::noSuchDisplay));
        EXPECT_TRUE(captured.error().description.contains(QStringLiteral("without saying which one")))
            << captured.error().description.toStdString();
    }
}

} // namespace
} // namespace tessaloom
