// SPDX-License-Identifier: GPL-3.0-or-later
#include "record/EditState.h"
#include "record/Mark.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace tessaloom;

// Checks Mark's bounding box and the strict equality of Mark and EditState. Bounds is an empty
// rectangle at the origin when there are no points, and otherwise spans the smallest and largest
// coordinates. Equality compares every field, the id included, and does so without tolerance. A
// NaN width makes a mark unequal even to its own copy, and the crop takes part in EditState
// equality.
TEST(Mark, BoundsOfPoints)
{
    Mark mark;
    EXPECT_EQ(mark.bounds(), QRectF(0, 0, 0, 0));
    mark.points = {{10, 40}};
    EXPECT_EQ(mark.bounds(), QRectF(10, 40, 0, 0));
    mark.points = {{10, 40}, {30, 20}};
    // The points (10,40) and (30,20) span x 10..30 and y 20..40, so the top left corner is (10,20)
    // and the size is 20 by 20.
    EXPECT_EQ(mark.bounds(), QRectF(10, 20, 20, 20));
}

TEST(Mark, EqualityIsExactAndFieldByField)
{
    Mark a;
    a.kind = MarkKind::arrow;
    a.points = {{1, 2}, {3, 4}};
    Mark b = a;
    EXPECT_EQ(a, b);

    b.id = QUuid::createUuid();
    EXPECT_NE(a, b) << "marks differing only in id";

    b = a;
    b.points[1].setX(3.0000000001); // QPointF's own == would call these equal
    EXPECT_NE(a, b);

    b = a;
    b.fontSize = 12;
    EXPECT_NE(a, b);

    b = a;
    // NaN compares unequal under ==, so a copy of the mark is not equal to the original once width
    // is NaN.
    b.width = std::nan("");
    Mark c = b;
    EXPECT_NE(b, c) << "NaN equals nothing";
}

TEST(EditState, CropTakesPartInEquality)
{
    EditState withCrop{{}, QRectF(1, 2, 3, 4)};
    EditState without{{}, std::nullopt};
    EXPECT_NE(withCrop, without);
    EXPECT_EQ(withCrop, (EditState{{}, QRectF(1, 2, 3, 4)}));
    // A height that differs in the seventh decimal place still counts as a different crop.
    EXPECT_NE(withCrop, (EditState{{}, QRectF(1, 2, 3, 4.0000001)}));
}
