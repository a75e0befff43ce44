// The process's fork generation: how many times fork(2) has made the calling process a child
// since the count was first asked for, so that an object made in one process can tell that it
// is being used in a child, where the threads it relies on do not exist. Linux only (a
// pthread_atfork child handler); built into the stream's library, not libaudcap; there is no
// win32 backend.
//
// Safe from any thread and in a child of fork() before it execs (an atomic load); the first
// call registers the handler, which allocates nothing afterwards.
#pragma once

#include <cstdint>

// 0 in the process that first asked; one more in each child of fork() made after that (a
// grandchild counts two). Never fails.
std::uint32_t PlatGetForkGeneration();
