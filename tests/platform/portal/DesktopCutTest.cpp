// SPDX-License-Identifier: GPL-3.0-or-later
// The cut of one display from the desktop's screenshot, whose pixels are at a scale of
// their own: displays of scale 1, 1.5 and 2 side by side.
#include "platform/portal/PortalScreenshot.h"

#include <QPainter>

#include <gtest/gtest.h>

namespace tessaloom::portal {
namespace {

DisplayInfo display(quint32 id, QPoint origin, QSize points, double scale)
{
    DisplayInfo info;
    info.id = id;
    info.logicalGeometry = QRectF(origin, points);
    info.pixelGeometry = QRect(QPoint(qRound(origin.x() * scale), qRound(origin.y() * scale)),
                               QSize(qRound(points.width() * scale), qRound(points.height() * scale)));
    info.scale = scale;
    return info;
}

struct Case {
    const char *name;
    // The left display's scale and the right one's; the picture is drawn at the larger.
    double left;
    double right;
    // Where each display lies in the picture.
    QRect leftArea;
    QRect rightArea;
};

class DesktopCutTest : public testing::TestWithParam<Case> {};

TEST_P(DesktopCutTest, EachDisplayIsCutFromItsOwnPartInItsOwnPixels)
{
    const Case &example = GetParam();
    // 1280x720 points on the left, 800x450 points right of it, top-aligned.
    const std::vector<DisplayInfo> displays{display(1, {0, 0}, {1280, 720}, example.left),
                                            display(2, {1280, 0}, {800, 450}, example.right)};
    const double drawn = std::max(example.left, example.right);
    QImage desktop(qRound(2080 * drawn), qRound(720 * drawn), QImage::Format_RGB32);
    desktop.fill(Qt::black);
    QPainter painter(&desktop);
    painter.fillRect(example.leftArea, Qt::red);
    painter.fillRect(example.rightArea, Qt::green);
    // Marks in each display's corners show a cut that is shifted, enlarged or short.
    for (const QRect &area : {example.leftArea, example.rightArea}) {
        painter.fillRect(QRect(area.topLeft(), QSize(4, 4)), Qt::blue);
        painter.fillRect(QRect(area.bottomRight() - QPoint(3, 3), QSize(4, 4)), Qt::white);
    }
    painter.end();

    EXPECT_EQ(desktopAreaOf(desktop.size(), displays, displays[0]), example.leftArea);
    EXPECT_EQ(desktopAreaOf(desktop.size(), displays, displays[1]), example.rightArea);
    for (const DisplayInfo &each : displays) {
        const QImage part = cutDisplay(desktop, displays, each);
        ASSERT_EQ(part.size(), each.pixelGeometry.size()) << "display " << each.id;
        const QRgb colour = each.id == 1 ? qRgb(255, 0, 0) : qRgb(0, 255, 0);
        EXPECT_EQ(part.pixel(part.width() / 2, part.height() / 2), colour) << "display " << each.id;
        EXPECT_EQ(part.pixel(part.width() - 1, part.height() - 1), qRgb(255, 255, 255)) << "display " << each.id;
        EXPECT_EQ(qBlue(part.pixel(0, 0)), 255) << "display " << each.id;
        EXPECT_NE(part.pixel(8, 8), qRgb(0, 0, 255)) << "display " << each.id << " is enlarged";
    }
}

INSTANTIATE_TEST_SUITE_P(Scales, DesktopCutTest,
                         testing::Values(Case{"BothAtOne", 1, 1, {0, 0, 1280, 720}, {1280, 0, 800, 450}},
                                         Case{"OneBesideTwo", 1, 2, {0, 0, 2560, 1440}, {2560, 0, 1600, 900}},
                                         Case{"TwoBesideOne", 2, 1, {0, 0, 2560, 1440}, {2560, 0, 1600, 900}},
                                         Case{"OneBesideOneAndAHalf", 1, 1.5, {0, 0, 1920, 1080}, {1920, 0, 1200, 675}},
                                         Case{"BothAtTwo", 2, 2, {0, 0, 2560, 1440}, {2560, 0, 1600, 900}}),
                         [](const testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

TEST(DesktopCut, APictureOfAnotherLayoutIsNotCut)
{
    // A command-line run knows only the shared display; the desktop has two.
    const std::vector<DisplayInfo> known{display(1, {0, 0}, {1600, 900}, 1)};
    QImage desktop(2880, 900, QImage::Format_RGB32);
    desktop.fill(Qt::red);
    EXPECT_TRUE(cutDisplay(desktop, known, known[0]).isNull());
    // The same display drawn at twice its pixels is still its picture.
    QImage doubled(3200, 1800, QImage::Format_RGB32);
    doubled.fill(Qt::red);
    EXPECT_EQ(cutDisplay(doubled, known, known[0]).size(), QSize(1600, 900));
}

} // namespace
} // namespace tessaloom::portal
