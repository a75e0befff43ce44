// Pointer probes (memory_probe.h) answered by the memory manager: VirtualQuery describes the
// regions the range covers, and each must be committed with a protection that grants the
// access. Nothing of the probed memory is touched; guard pages count as inaccessible (the
// first touch of one faults).
#include "platform/memory_probe.h"

#include <cstdint>

#include "platform/win32/windows_headers.h"

namespace {

bool Grants(DWORD dwProtect, bool bWrite)
{
    if ((dwProtect & (PAGE_GUARD | PAGE_NOACCESS)) != 0) {
        return false;
    }
    switch (dwProtect & 0xFF) {
    case PAGE_READWRITE:
    case PAGE_WRITECOPY:
    case PAGE_EXECUTE_READWRITE:
    case PAGE_EXECUTE_WRITECOPY:
        return true;
    case PAGE_READONLY:
    case PAGE_EXECUTE_READ:
        return !bWrite;
    default:
        return false;
    }
}

int Probe(const void* p, std::size_t dwBytes, bool bWrite)
{
    if (p == nullptr) {
        return 0;
    }
    if (dwBytes == 0) {
        return 1;
    }
    const std::uintptr_t uFirst = reinterpret_cast<std::uintptr_t>(p);
    if (dwBytes - 1 > UINTPTR_MAX - uFirst) {
        return 0;  // wraps around the address space
    }
    const std::uintptr_t uLast = uFirst + (dwBytes - 1);
    std::uintptr_t uNext = uFirst;  // the first byte not yet shown accessible
    while (true) {
        MEMORY_BASIC_INFORMATION info;
        if (VirtualQuery(reinterpret_cast<const void*>(uNext), &info, sizeof(info)) != sizeof(info) ||
            info.State != MEM_COMMIT || !Grants(info.Protect, bWrite)) {
            return 0;
        }
        const std::uintptr_t uRegionLast =
            reinterpret_cast<std::uintptr_t>(info.BaseAddress) + (info.RegionSize - 1);
        if (uRegionLast >= uLast) {
            return 1;
        }
        uNext = uRegionLast + 1;
    }
}

}  // namespace

int PlatIsReadable(const void* p, std::size_t dwBytes) { return Probe(p, dwBytes, false); }

int PlatIsWritable(const void* p, std::size_t dwBytes) { return Probe(p, dwBytes, true); }
