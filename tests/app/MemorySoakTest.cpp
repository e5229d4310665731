// SPDX-License-Identifier: GPL-3.0-or-later
// The memory the capture history keeps over a long session: with the program's memory
// policy, a run of 4K captures with edits leaves the process within a fixed margin of
// where it started, both right after the exports are done and once it has been idle a
// moment. Without the policy the export workers' arenas kept every freed image buffer.

#include "MemorySoak.h"
#include "base/MemoryPolicy.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tessaloom;

namespace {

// What the process may keep beyond its start: the store's one decoded original (33 MB
// for 4K) and the odd buffer. No thumbnail cache runs here, so its bound adds nothing.
constexpr double marginMiB = 50;

// The allocator measured here is glibc's; the address sanitizer brings its own, which
// keeps freed memory in quarantine on purpose.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool ownAllocator = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool ownAllocator = true;
#else
constexpr bool ownAllocator = false;
#endif
#else
constexpr bool ownAllocator = false;
#endif

// Enough captures to fill the export workers' arenas without the policy (some 200 MiB
// stayed after 40), few enough to run well within a minute on a loaded two-core machine.
constexpr int captures = 40;

} // namespace

TEST(MemorySoak, CapturesWithEditsGiveTheirMemoryBackOnceIdle)
{
    if (ownAllocator)
        GTEST_SKIP() << "the address sanitizer's allocator keeps freed memory by design";
    MemoryPolicy::applyForLargeImages();
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const auto withinBound = [](const soak::Figures &figures) { return figures.idle <= figures.start + marginMiB; };
    const soak::Figures figures =
        soak::run(captures, folder.path() + QStringLiteral("/History"), folder.path() + QStringLiteral("/Downloads"),
                  std::chrono::seconds(20), withinBound);
    std::printf("RSS start %.1f MiB, after %d captures %.1f MiB, idle %.1f MiB\n", figures.start, captures,
                figures.afterCaptures, figures.idle);
    EXPECT_LE(figures.afterCaptures, figures.start + marginMiB) << "freed image buffers piled up during the captures";
    EXPECT_LE(figures.idle, figures.start + marginMiB)
        << "the memory of " << captures << " captures stayed with the process";
}
