// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/MemoryPolicy.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace tessaloom::MemoryPolicy {
namespace {

std::atomic<bool> trimming{false};

#if defined(__GLIBC__)
// Where the allocator's settings came from the environment, the user chose them.
bool setByUser(const char *variable, const char *tunable)
{
    const char *tunables = std::getenv("GLIBC_TUNABLES");
    return std::getenv(variable) != nullptr || (tunables && std::strstr(tunables, tunable) != nullptr);
}
#endif

} // namespace

void applyForLargeImages()
{
#if defined(__GLIBC__)
    // A fixed threshold also stops glibc from raising it after each large free (up to
    // 32 MiB), which is what lets freed image rows and encoder buffers pile up in heaps.
    if (!setByUser("MALLOC_MMAP_THRESHOLD_", "glibc.malloc.mmap_threshold"))
        mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
    if (!setByUser("MALLOC_ARENA_MAX", "glibc.malloc.arena_max"))
        mallopt(M_ARENA_MAX, 2);
#endif
    trimming = true;
}

bool trimsWhenIdle() { return trimming; }

void trim()
{
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

} // namespace tessaloom::MemoryPolicy
