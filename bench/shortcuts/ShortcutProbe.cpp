// SPDX-License-Identifier: GPL-3.0-or-later
// Times the global Region shortcut of the running application on the X server of
// $DISPLAY: Ctrl+Shift+1 typed through XTest, from the press of the digit until the
// region overlay is mapped, with none of our windows on the screen (the history window
// is closed first, and every overlay is cancelled with Escape). Prints
// "key_to_overlay_ms MEDIAN".
//   tessaloom-shortcut-probe RUNS
#include "BenchSupport.h"
#include "XDisplay.h"

#include <cstdlib>
#include <vector>

using namespace tessaloom::bench;

namespace {

constexpr xcb_keysym_t controlSym = 0xffe3;
constexpr xcb_keysym_t shiftSym = 0xffe1;
constexpr xcb_keysym_t escapeSym = 0xff1b;
constexpr xcb_keysym_t oneSym = '1';

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2)
        die("usage: tessaloom-shortcut-probe RUNS");
    const int runs = std::atoi(argv[1]);
    XDisplay display;
    const xcb_keycode_t control = display.keycodeOf(controlSym), shift = display.keycodeOf(shiftSym),
                        one = display.keycodeOf(oneSym), escape = display.keycodeOf(escapeSym);
    if (!control || !shift || !one || !escape)
        die("the keyboard lacks Control, Shift, 1 or Escape");

    display.closeOnceMapped("Tessaloom — Capture History");

    std::vector<double> toOverlay;
    for (int run = 0; run < runs; ++run) {
        display.key(control, true);
        display.key(shift, true);
        const auto pressed = Clock::now();
        display.key(one, true);
        display.key(one, false);
        display.key(shift, false);
        display.key(control, false);
        const auto [overlay, mapped] = display.waitForMap("Tessaloom region selection");
        toOverlay.push_back(millisecondsBetween(pressed, mapped));
        // Let the overlay take the keyboard, then cancel it.
        pause(150);
        display.key(escape, true);
        display.key(escape, false);
        display.waitForUnmap(overlay);
        pause(300);
    }
    std::printf("key_to_overlay_ms %.1f\n", median(toOverlay));
    return 0;
}
