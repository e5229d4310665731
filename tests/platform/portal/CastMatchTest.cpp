// SPDX-License-Identifier: GPL-3.0-or-later
// Which cast stream shows which display: for portals that say where their streams sit,
// for those that put every stream at 0,0 and label an output as a window, and for
// displays nothing the portal says tells apart.
#include "platform/portal/CastMatch.h"

#include <QColor>

#include <gtest/gtest.h>

namespace tessaloom::portal {
namespace {

// A display of `points` at `origin`, drawn at `scale`.
DisplayInfo display(quint32 id, QPoint origin, QSize points, double scale = 1)
{
    DisplayInfo info;
    info.id = id;
    info.name = QStringLiteral("HEADLESS-%1").arg(id);
    info.logicalGeometry = QRectF(origin, points);
    info.pixelGeometry = QRect(origin * scale, points * scale);
    info.scale = scale;
    return info;
}

CastStream stream(quint32 node, std::optional<QPoint> position, QSize size, uint type = 1, QString mapping = {})
{
    return CastStream{node, position, size, type, QString(), mapping};
}

constexpr uint window = ScreenCastSession::windowSource;
constexpr uint virtualMonitor = 4;
const StreamMatch notShared{StreamMatch::Outcome::notShared, 0};
const StreamMatch cannotTell{StreamMatch::Outcome::cannotTell, 0};
StreamMatch shown(quint32 node) { return {StreamMatch::Outcome::shown, node}; }

enum class Desk {
    // A 1280x720 display beside a 1600x900 one drawn at twice the scale (800x450 points).
    mixed,
    // Two 1280x720 displays side by side.
    twins,
    // One 1280x720 display.
    alone,
};

struct Case {
    const char *name;
    Desk desk;
    std::vector<CastStream> streams;
    StreamMatch left;
    StreamMatch right;
};

std::vector<DisplayInfo> desk(Desk kind)
{
    switch (kind) {
    case Desk::mixed:
        return {display(1, {0, 0}, {1280, 720}), display(2, {1280, 0}, {800, 450}, 2)};
    case Desk::twins:
        return {display(1, {0, 0}, {1280, 720}), display(2, {1280, 0}, {1280, 720})};
    case Desk::alone:
        break;
    }
    return {display(1, {0, 0}, {1280, 720})};
}

class CastMatchTest : public testing::TestWithParam<Case> {};

TEST_P(CastMatchTest, EachDisplayGetsTheStreamThatShowsIt)
{
    const Case &example = GetParam();
    const std::vector<DisplayInfo> displays = desk(example.desk);
    EXPECT_EQ(castStreamFor(example.streams, displays, displays.front()), example.left);
    if (displays.size() > 1) {
        EXPECT_EQ(castStreamFor(example.streams, displays, displays[1]), example.right);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Streams, CastMatchTest,
    testing::Values(
        // The wlroots portal: the one output shared, at 0,0, its size in pixels, labelled a window.
        Case{"AtZeroToldBySize", Desk::mixed, {stream(7, QPoint(0, 0), {1600, 900}, window)}, notShared, shown(7)},
        Case{"AtZeroOfTheFirstSize", Desk::mixed, {stream(7, QPoint(0, 0), {1280, 720}, window)}, shown(7), notShared},
        Case{"AtItsTruePositionInPoints", Desk::mixed, {stream(7, QPoint(1280, 0), {800, 450})}, notShared, shown(7)},
        Case{"NoSizeNoPositionFitsEither", Desk::mixed, {stream(7, std::nullopt, {})}, cannotTell, cannotTell},
        Case{"NamedByItsMonitor", Desk::mixed, {stream(7, QPoint(0, 0), {}, 1, "HEADLESS-2")}, notShared, shown(7)},
        Case{"SeveralGoByPosition",
             Desk::mixed,
             {stream(7, QPoint(0, 0), {1280, 720}), stream(8, QPoint(1280, 0), {800, 450})},
             shown(7),
             shown(8)},
        Case{"AVirtualMonitorIsNoDisplay",
             Desk::mixed,
             {stream(7, QPoint(0, 0), {1280, 720}, virtualMonitor)},
             notShared,
             notShared},
        // Two displays of one size: 0,0 is no position, so the size fits both.
        Case{"TwinsAtZeroCannotBeTold",
             Desk::twins,
             {stream(7, QPoint(0, 0), {1280, 720}, window)},
             cannotTell,
             cannotTell},
        Case{"TwinsBothAtZeroCannotBeTold",
             Desk::twins,
             {stream(7, QPoint(0, 0), {1280, 720}), stream(8, QPoint(0, 0), {1280, 720})},
             cannotTell,
             cannotTell},
        Case{"TwinAtItsPosition", Desk::twins, {stream(7, QPoint(1280, 0), {1280, 720})}, notShared, shown(7)},
        Case{"TwinsNamed",
             Desk::twins,
             {stream(7, QPoint(0, 0), {1280, 720}, 1, "HEADLESS-2"),
              stream(8, QPoint(0, 0), {1280, 720}, 1, "HEADLESS-1")},
             shown(8),
             shown(7)},
        Case{"ANamedTwinLeavesTheOtherToTheOtherStream",
             Desk::twins,
             {stream(7, QPoint(0, 0), {1280, 720}, 1, "HEADLESS-1"), stream(8, QPoint(0, 0), {1280, 720})},
             shown(7),
             shown(8)},
        Case{"AloneAnyStreamIsIt", Desk::alone, {stream(7, std::nullopt, {}, window)}, shown(7), {}},
        Case{"AloneOfAnotherSizeStillIt", Desk::alone, {stream(7, QPoint(0, 0), {2560, 1440})}, shown(7), {}}),
    [](const testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

// Where the portal's words fit both twins, the stream's picture beside the desktop's
// screenshot tells them apart, unless they show the same.
TEST(CastPicture, TellsTwinsApartByWhatTheyShow)
{
    const std::vector<DisplayInfo> twins = desk(Desk::twins);
    const auto filled = [](QSize size, QColor left, QColor right) {
        QImage image(size, QImage::Format_RGB32);
        image.fill(left);
        for (int y = 0; y < size.height(); ++y)
            for (int x = size.width() / 2; x < size.width(); ++x)
                image.setPixel(x, y, right.rgb());
        return image;
    };
    const QImage desktop = filled({2560, 720}, Qt::blue, Qt::green);
    const QImage green = filled({1280, 720}, Qt::green, Qt::green);
    EXPECT_EQ(displayPictured(green, desktop, twins, twins), QStringLiteral("HEADLESS-2"));
    EXPECT_EQ(displayPictured(filled({1280, 720}, Qt::blue, Qt::blue), desktop, twins, twins),
              QStringLiteral("HEADLESS-1"));
    // A picture of neither, and twins that look alike, are not guessed at.
    EXPECT_EQ(displayPictured(filled({1280, 720}, Qt::red, Qt::red), desktop, twins, twins), std::nullopt);
    EXPECT_EQ(displayPictured(green, filled({2560, 720}, Qt::green, Qt::green), twins, twins), std::nullopt);
    // Only candidates are named: a frame like the other display's fits none of them.
    EXPECT_EQ(displayPictured(green, desktop, twins, {twins[0]}), std::nullopt);
}

} // namespace
} // namespace tessaloom::portal
