// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The fake display the recording tests record: one 64 × 48 monitor (id 9, "SMALL")
// whose stream shows red, green and blue, 50 ms apart.

#include "FakeScreenBackend.h"

namespace tessaloom::test {

inline void showSmallDisplay(test::FakeScreenBackend &backend)
{
    backend.displayList = {DisplayInfo{9, QStringLiteral("SMALL"), QRect(0, 0, 64, 48), QRectF(0, 0, 64, 48), 1}};
    QImage image(64, 48, QImage::Format_RGB32);
    for (const QColor color : {Qt::red, Qt::green, Qt::blue}) {
        image.fill(color);
        backend.streamImages.push_back(image.copy());
    }
    backend.streamGap = std::chrono::milliseconds(50);
}

} // namespace tessaloom::test
