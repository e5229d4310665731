// SPDX-License-Identifier: GPL-3.0-or-later
// The tray item on an X server where no tray runs yet, as when the panel starts after
// Tessaloom or restarts.
#include "app/TrayItem.h"

#include <gtest/gtest.h>

using namespace tessaloom;

// The item asks to be shown all the same: that is what lets Qt embed it in a tray that
// appears later.
TEST(TrayItemWithoutTray, IsShownAlsoWhileThereIsNoTray)
{
    ASSERT_FALSE(TrayItem::available());
    TrayItem tray;
    EXPECT_TRUE(tray.isShown());
}
