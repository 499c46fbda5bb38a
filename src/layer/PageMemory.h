// Storage for the large per-body arrays, taken from the system in whole
// pages where it can move them.
//
// Growing an array the usual way takes a new block, copies the old one into
// it and frees the old: every page of the copy is a page the system has to
// supply and zero, and supplying a fresh page costs far more than writing
// it (about 2 µs a 4 KiB page on a virtual machine, half the time of adding
// a body to a new layer). On Linux a large block is mapped on its own and
// grown with mremap, which moves the old pages into the larger range without
// copying them, so each page is supplied once, when it is first written.
// Small blocks, and every block on other systems, come from operator new.
#pragma once

#include <cstddef>

namespace orrery::page_memory {

// A block of at least bytes bytes, aligned for any per-body element. Throws
// std::bad_alloc.
void* Allocate(std::size_t bytes);

// Moves the block at p, of oldBytes, to one of newBytes (larger) keeping its
// first keptBytes, and returns it. Throws std::bad_alloc, leaving the block
// as it was. p may be null when oldBytes is 0.
void* Grow(void* p, std::size_t oldBytes, std::size_t newBytes, std::size_t keptBytes);

// Returns a block that Allocate or Grow gave with the size it was given.
void Free(void* p, std::size_t bytes) noexcept;

}  // namespace orrery::page_memory
