// The lock calls of the robust mutexes that order the threads of a process on a named mutex
// (named_mutex.cpp). Each returns what the pthread call returns (0, EOWNERDEAD, EBUSY,
// ETIMEDOUT, ...).
//
// The thread sanitizer's model of a mutex knows no owner that dies: it takes the next owner of
// an abandoned mutex for a second locker. In a sanitizer build these calls therefore go to the
// C library around its interceptors, and the sanitizer is told only the order the mutex
// imposes (acquire after taking it, release before letting go).
#pragma once

#include <pthread.h>
#include <time.h>

int PlatRobustLock(pthread_mutex_t* pMutex);
int PlatRobustTryLock(pthread_mutex_t* pMutex);
// Waits until the CLOCK_MONOTONIC deadline.
int PlatRobustClockLock(pthread_mutex_t* pMutex, const timespec* pDeadline);
int PlatRobustUnlock(pthread_mutex_t* pMutex);
