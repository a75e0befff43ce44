// Pointer probes (memory_probe.h) that have the kernel touch the range as the access would,
// without a file, a descriptor or /proc:
// - read: process_vm_readv of the range from this very process into a small stack buffer
//   (named again in every local element, so one call covers many pages). It fails, or comes
//   back short, where a read would fault: a gap, no read permission, a special mapping (the
//   vvar pages, device memory), a page past the end of a mapped file.
// - write: madvise(MADV_POPULATE_WRITE) over the range's pages, which faults them in as a
//   write would and stores nothing. It fails with ENOMEM for a gap, EINVAL for a mapping that
//   grants no write or is special (refused, though device memory may be writable), EFAULT
//   where a write would raise SIGBUS or SIGSEGV (past the end of a mapped file, guard pages).
//   What it does is what the caller's write is about to do anyway, without the data: a
//   copy-on-write page gets its private copy (same content), a shared file page is dirtied
//   (written back unchanged), an untouched anonymous page is allocated. No byte of the range
//   changes, so no other thread can see the probe in the memory.
// Both need Linux 5.14 or later; on an older kernel the write probe refuses everything.
#include "platform/memory_probe.h"

#include <sys/mman.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace {

constexpr std::size_t CHUNK_BYTES = 4096;
constexpr std::size_t CHUNKS_PER_CALL = 64;

// The range's last byte, or false for a null pointer or a range that wraps around.
bool LastByte(const void* p, std::size_t dwBytes, std::uintptr_t* puLast)
{
    const std::uintptr_t uFirst = reinterpret_cast<std::uintptr_t>(p);
    if (p == nullptr || dwBytes - 1 > UINTPTR_MAX - uFirst) {
        return false;
    }
    *puLast = uFirst + (dwBytes - 1);
    return true;
}

}  // namespace

int PlatIsReadable(const void* p, std::size_t dwBytes)
{
    if (dwBytes == 0) {
        return p != nullptr ? 1 : 0;
    }
    std::uintptr_t uLast = 0;
    if (!LastByte(p, dwBytes, &uLast)) {
        return 0;
    }
    unsigned char buffer[CHUNK_BYTES];
    iovec local[CHUNKS_PER_CALL];
    for (iovec& element : local) {
        element = {buffer, sizeof(buffer)};
    }
    const pid_t self = getpid();
    std::uintptr_t uNext = reinterpret_cast<std::uintptr_t>(p);
    while (true) {
        const std::size_t nLeft = uLast - uNext + 1;
        const std::size_t nWant = nLeft < CHUNK_BYTES * CHUNKS_PER_CALL ? nLeft : CHUNK_BYTES * CHUNKS_PER_CALL;
        iovec remote = {reinterpret_cast<void*>(uNext), nWant};
        const ssize_t nRead =
            process_vm_readv(self, local, (nWant + CHUNK_BYTES - 1) / CHUNK_BYTES, &remote, 1, 0);
        if (nRead < 0 && errno == EINTR) {
            continue;
        }
        if (nRead != static_cast<ssize_t>(nWant)) {
            return 0;  // a fault where a read would fault, or the call refused: either way no
        }
        if (nWant == nLeft) {
            return 1;
        }
        uNext += nWant;
    }
}

int PlatIsWritable(const void* p, std::size_t dwBytes)
{
    if (dwBytes == 0) {
        return p != nullptr ? 1 : 0;
    }
    std::uintptr_t uLast = 0;
    if (!LastByte(p, dwBytes, &uLast)) {
        return 0;
    }
    const std::uintptr_t uPage = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const std::uintptr_t uStart = reinterpret_cast<std::uintptr_t>(p) & ~(uPage - 1);
    const std::uintptr_t uEnd = (uLast | (uPage - 1));  // the last byte of the last page
    int nResult = 0;
    do {
        nResult = madvise(reinterpret_cast<void*>(uStart), uEnd - uStart + 1, MADV_POPULATE_WRITE);
    } while (nResult != 0 && (errno == EINTR || errno == EAGAIN));
    return nResult == 0 ? 1 : 0;
}
