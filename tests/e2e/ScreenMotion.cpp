// SPDX-License-Identifier: GPL-3.0-or-later
// tessaloom-screen-motion: fills the whole screen of an X server with motion, for
// recording tests and benchmarks. It renders a short clip of FFmpeg's "testsrc2"
// pattern at the screen's size once, keeps its frames in one MIT-SHM segment, then
// paints them in a loop onto the root window at a fixed rate, so the motion costs the
// X server a copy per frame and this process almost nothing.
//
//   tessaloom-screen-motion [--frames N] [--fps F]
//
// Prints "ready" on standard output once the first frame is on the screen and paints
// until it is killed.

#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/ipc.h>
#include <sys/shm.h>

namespace {

[[noreturn]] void die(const char *message)
{
    std::fprintf(stderr, "tessaloom-screen-motion: %s\n", message);
    std::exit(1);
}

} // namespace

int main(int argc, char **argv)
{
    int frames = 8;
    int fps = 30;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--frames") == 0)
            frames = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--fps") == 0)
            fps = std::atoi(argv[i + 1]);
    }
    if (frames < 1 || fps < 1)
        die("--frames and --fps take positive numbers");

    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection))
        die("cannot open the display");
    xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    const int width = screen->width_in_pixels;
    const int height = screen->height_in_pixels;
    const size_t frameBytes = size_t(width) * size_t(height) * 4;

    const int segment = shmget(IPC_PRIVATE, frameBytes * size_t(frames), IPC_CREAT | 0600);
    if (segment < 0)
        die("cannot create a shared-memory segment");
    auto *pixels = static_cast<unsigned char *>(shmat(segment, nullptr, 0));
    shmctl(segment, IPC_RMID, nullptr);
    if (pixels == reinterpret_cast<unsigned char *>(-1))
        die("cannot attach the shared-memory segment");

    const std::string command = "ffmpeg -v error -f lavfi -i testsrc2=size=" + std::to_string(width) + "x"
                                + std::to_string(height) + ":rate=" + std::to_string(fps) + " -frames:v "
                                + std::to_string(frames) + " -f rawvideo -pix_fmt bgra -";
    FILE *clip = popen(command.c_str(), "r");
    if (!clip)
        die("cannot run ffmpeg");
    if (std::fread(pixels, 1, frameBytes * size_t(frames), clip) != frameBytes * size_t(frames))
        die("ffmpeg delivered too few frames");
    pclose(clip);

    const xcb_shm_seg_t shmSegment = xcb_generate_id(connection);
    xcb_shm_attach(connection, shmSegment, uint32_t(segment), 1);
    const xcb_gcontext_t gc = xcb_generate_id(connection);
    xcb_create_gc(connection, gc, screen->root, 0, nullptr);

    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    const long interval = 1'000'000'000L / fps;
    for (long i = 0;; ++i) {
        xcb_shm_put_image(connection, screen->root, gc, uint16_t(width), uint16_t(height), 0, 0, uint16_t(width),
                          uint16_t(height), 0, 0, screen->root_depth, XCB_IMAGE_FORMAT_Z_PIXMAP, 0, shmSegment,
                          uint32_t(size_t(i % frames) * frameBytes));
        // Wait for the server to have copied the frame before the next one.
        std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
        if (xcb_connection_has_error(connection))
            return 0;
        if (i == 0) {
            std::puts("ready");
            std::fflush(stdout);
        }
        next.tv_nsec += interval;
        if (next.tv_nsec >= 1'000'000'000L) {
            next.tv_nsec -= 1'000'000'000L;
            ++next.tv_sec;
        }
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
    }
}
