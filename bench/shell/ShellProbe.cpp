// SPDX-License-Identifier: GPL-3.0-or-later
// Times the running application as a user meets it, on the X server of $DISPLAY (no
// window manager, so every top-level window is a child of the root):
//  - command → overlay: `tessaloom region` started as a second process until the region
//    overlay is mapped;
//  - release → editor: the button released (XTest) after a drag over the overlay until
//    the editor window is mapped.
// The running instance's history window is closed first, so none of our windows is
// visible when a command arrives. Prints "command_to_overlay_ms MEDIAN" and
// "release_to_editor_ms MEDIAN".
//   tessaloom-shell-probe TESSALOOM RUNS
#include "BenchSupport.h"
#include "XDisplay.h"

#include <cstdlib>
#include <sys/wait.h>
#include <vector>

using namespace tessaloom::bench;

int main(int argc, char **argv)
{
    if (argc != 3)
        die("usage: tessaloom-shell-probe TESSALOOM RUNS");
    const char *app = argv[1];
    const int runs = std::atoi(argv[2]);
    XDisplay display;

    // The running instance shows its history at launch: close it, so nothing of ours is
    // on the screen when the commands arrive.
    display.closeOnceMapped("Tessaloom — Capture History");

    std::vector<double> toOverlay, toEditor;
    for (int run = 0; run < runs; ++run) {
        const auto commanded = Clock::now();
        const pid_t command = start(app, "region");
        const auto [overlay, mapped] = display.waitForMap("Tessaloom region selection");
        toOverlay.push_back(millisecondsBetween(commanded, mapped));
        int status = 0;
        waitpid(command, &status, 0);
        // Let the overlay take the pointer before dragging over it.
        pause(150);

        display.move(200, 150);
        display.button(true);
        for (int step = 1; step <= 8; ++step) {
            display.move(200 + step * 60, 150 + step * 40);
            pause(10);
        }
        const auto released = Clock::now();
        display.button(false);
        const auto [editor, shown] = display.waitForMap("Screenshot ");
        toEditor.push_back(millisecondsBetween(released, shown));

        display.close(editor);
        display.waitForUnmap(editor);
        pause(300);
    }
    std::printf("command_to_overlay_ms %.1f\n", tessaloom::bench::median(toOverlay));
    std::printf("release_to_editor_ms %.1f\n", tessaloom::bench::median(toEditor));
    return 0;
}
