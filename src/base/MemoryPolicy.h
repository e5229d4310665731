// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace tessaloom::MemoryPolicy {

// Sets the C library's allocator up for a program that makes and drops many large
// images on a few worker threads, once, first thing in main(), before any thread runs:
// every buffer of a megabyte or more is mapped on its own and given back to the system
// when freed, and the threads share two arenas rather than one each, so the images of
// the export workers do not stay behind as arenas' free space. A setting the user made
// through the environment (MALLOC_ARENA_MAX, MALLOC_MMAP_THRESHOLD_, GLIBC_TUNABLES) is
// kept. Also turns on trimsWhenIdle(). Does nothing but that switch outside glibc.
void applyForLargeImages();

// Whether the program asked for memory to be given back when it goes idle; what else
// links the allocator in (the tests) is left as it is.
bool trimsWhenIdle();

// Gives the free memory of every arena back to the system. Costs a walk over the free
// memory: for idle moments, not for every free.
void trim();

} // namespace tessaloom::MemoryPolicy
