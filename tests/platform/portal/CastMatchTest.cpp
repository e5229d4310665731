// SPDX-License-Identifier: GPL-3.0-or-later
// Which cast stream shows which display, for desktops that say where their streams
// sit and for those that put every stream at 0,0.
#include "platform/portal/CastMatch.h"

#include <gtest/gtest.h>

namespace tessaloom::portal {
namespace {

// A display of `points` at `origin`, drawn at `scale`.
DisplayInfo display(quint32 id, QPoint origin, QSize points, double scale = 1)
{
    DisplayInfo info;
    info.id = id;
    info.logicalGeometry = QRectF(origin, points);
    info.pixelGeometry = QRect(origin * scale, points * scale);
    info.scale = scale;
    return info;
}

CastStream stream(quint32 node, std::optional<QPoint> position, QSize size,
                  uint type = ScreenCastSession::monitorSource)
{
    return CastStream{node, position, size, type};
}

struct Case {
    const char *name;
    std::vector<CastStream> streams;
    // The node each of the two displays gets, 0 for none.
    quint32 left;
    quint32 right;
};

class CastMatchTest : public testing::TestWithParam<Case> {};

TEST_P(CastMatchTest, EachDisplayGetsTheStreamThatShowsIt)
{
    // A 1280x720 display beside a 1600x900 one drawn at twice the scale.
    const std::vector<DisplayInfo> displays{display(1, {0, 0}, {1280, 720}), display(2, {1280, 0}, {800, 450}, 2)};
    const Case &example = GetParam();
    EXPECT_EQ(castStreamFor(example.streams, displays, displays[0]).value_or(0), example.left);
    EXPECT_EQ(castStreamFor(example.streams, displays, displays[1]).value_or(0), example.right);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, CastMatchTest,
    testing::Values(Case{"OneStreamWithoutPositionServesEveryDisplay", {stream(7, std::nullopt, {})}, 7, 7},
                    Case{"OneStreamAtItsTruePosition", {stream(7, QPoint(1280, 0), {800, 450})}, 0, 7},
                    // Some desktops put every stream at 0,0 and give its size in pixels.
                    Case{"OneStreamAtZeroIsToldByItsPixelSize", {stream(7, QPoint(0, 0), {1600, 900})}, 0, 7},
                    Case{"OneStreamAtZeroOfTheFirstDisplaysSize", {stream(7, QPoint(0, 0), {1280, 720})}, 7, 0},
                    Case{"OneStreamOfASizeNoDisplayHasGoesByPosition", {stream(7, QPoint(1280, 0), {1024, 768})}, 0, 7},
                    Case{"SeveralStreamsGoByPosition",
                         {stream(7, QPoint(0, 0), {1280, 720}), stream(8, QPoint(1280, 0), {800, 450})},
                         7,
                         8},
                    Case{"AWindowStreamIsNoDisplay",
                         {stream(7, QPoint(0, 0), {640, 480}, ScreenCastSession::windowSource),
                          stream(8, QPoint(1280, 0), {800, 450})},
                         0,
                         8}),
    [](const testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

} // namespace
} // namespace tessaloom::portal
