// The bare system call of bench_support.h and the bench binary's heap allocation counter: the
// C library's malloc family replaced by counting wrappers around its own entry points, so that
// every allocation of the process, operator new's included, is seen.
#include "bench_support.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>

extern "C" {
void* __libc_malloc(std::size_t nBytes);
void* __libc_calloc(std::size_t nCount, std::size_t nBytes);
void* __libc_realloc(void* p, std::size_t nBytes);
void __libc_free(void* p);
}

namespace {

constinit std::atomic<std::uint64_t> g_llAllocations{0};

void CountOne() { g_llAllocations.fetch_add(1, std::memory_order_relaxed); }

}  // namespace

extern "C" {

void* malloc(std::size_t nBytes)
{
    CountOne();
    return __libc_malloc(nBytes);
}

void* calloc(std::size_t nCount, std::size_t nBytes)
{
    CountOne();
    return __libc_calloc(nCount, nBytes);
}

void* realloc(void* p, std::size_t nBytes)
{
    CountOne();
    return __libc_realloc(p, nBytes);
}

void free(void* p) { __libc_free(p); }

}  // extern "C"

namespace audcap_bench {

std::uint64_t AllocationCount() { return g_llAllocations.load(std::memory_order_relaxed); }

void BareSyscall()
{
    static const int s_nFd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    // TCGETS on a character device that is no terminal: refused with ENOTTY after one kernel
    // entry and exit.
    int anTermios[16];
    benchmark::DoNotOptimize(ioctl(s_nFd, TCGETS, anTermios));
}

double BareSyscallNs(int nBatches, int nCalls)
{
    std::vector<double> batches;
    batches.reserve(static_cast<std::size_t>(nBatches));
    for (int b = 0; b < nBatches; ++b) {
        batches.push_back(TimePerCall(nCalls, [] { BareSyscall(); }));
    }
    return Percentile(batches, 0.5);
}

}  // namespace audcap_bench
