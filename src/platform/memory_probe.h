// Probes of a caller's memory: may dwBytes at p be read / written? The answer is the access's
// own: a probe says 1 exactly where the access would not fault, including for pages of a file
// mapping past the file's end, which fault. A probe never writes the probed memory (its
// content stays as it is), never faults, allocates nothing, opens no file and needs no /proc,
// and is safe from any thread; it does not block but takes a system call or a few per 256 KiB,
// so it belongs on checks of a caller's buffers, not in loops. A null pointer is never
// accessible; zero bytes at a non-null pointer always are; a range that wraps around the
// address space never is. Limits: memory another thread unmaps or protects while the probe runs
// or after may give a stale answer; the POSIX backend refuses device memory (special
// mappings), and its write probe does to the pages what the write would (posix/memory_probe.cpp).
#pragma once

#include <cstddef>

int PlatIsReadable(const void* p, std::size_t dwBytes);
int PlatIsWritable(const void* p, std::size_t dwBytes);
