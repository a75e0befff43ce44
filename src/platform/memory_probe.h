// Probes of a caller's memory: may dwBytes at p be read / written? Answered from the mappings'
// protections: the whole range must lie in mappings that grant the access, without a gap. A
// probe never reads or writes the probed memory, never faults, allocates nothing and is safe
// from any thread; it does not block but takes a few system calls (reading the process's
// memory map), so it belongs on checks of a caller's buffers, not in loops. A null pointer is
// never accessible; zero bytes at a non-null pointer always are; a range that wraps around the
// address space never is. When the map cannot be read, the answer is 0. Limits: a mapping
// protects its pages as a whole, so pages of a file mapping beyond the file's end count as
// accessible, as do pages another thread unmaps while the probe runs.
#pragma once

#include <cstddef>

int PlatIsReadable(const void* p, std::size_t dwBytes);
int PlatIsWritable(const void* p, std::size_t dwBytes);
