// Memory for the pointer-check tests: two pages, the second never accessible, so that a
// buffer can be placed to run into it; the first can be made read-only; and an address that
// is certainly unmapped.
#pragma once

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace audcap_api_test {

class CGuardPages {
public:
#if defined(_WIN32)
    CGuardPages()
    {
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        m_nPage = info.dwPageSize;
        // Reserve three pages and commit two: the third stays reserved, never accessible.
        void* p = VirtualAlloc(nullptr, 3 * m_nPage, MEM_RESERVE, PAGE_NOACCESS);
        m_pBase = static_cast<std::uint8_t*>(p);
        if (m_pBase != nullptr && VirtualAlloc(m_pBase, 2 * m_nPage, MEM_COMMIT, PAGE_READWRITE) != nullptr) {
            std::memset(m_pBase, 0xCC, m_nPage);
            DWORD dwOld = 0;
            VirtualProtect(m_pBase + m_nPage, m_nPage, PAGE_NOACCESS, &dwOld);
        }
    }
    ~CGuardPages()
    {
        if (m_pBase != nullptr) {
            VirtualFree(m_pBase, 0, MEM_RELEASE);
        }
    }
    void MakeReadOnly() { Protect(PAGE_READONLY); }
    void MakeWritable() { Protect(PAGE_READWRITE); }
#else
    CGuardPages()
    {
        m_nPage = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        void* p = mmap(nullptr, 3 * m_nPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        m_pBase = p == MAP_FAILED ? nullptr : static_cast<std::uint8_t*>(p);
        if (m_pBase != nullptr) {
            std::memset(m_pBase, 0xCC, m_nPage);
            mprotect(m_pBase + m_nPage, m_nPage, PROT_NONE);
            // The third page is given back: its address stays unmapped.
            munmap(m_pBase + 2 * m_nPage, m_nPage);
        }
    }
    ~CGuardPages()
    {
        if (m_pBase != nullptr) {
            munmap(m_pBase, 2 * m_nPage);
        }
    }
    void MakeReadOnly() { mprotect(m_pBase, m_nPage, PROT_READ); }
    void MakeWritable() { mprotect(m_pBase, m_nPage, PROT_READ | PROT_WRITE); }
#endif
    CGuardPages(const CGuardPages&) = delete;
    CGuardPages& operator=(const CGuardPages&) = delete;

    bool Valid() const { return m_pBase != nullptr; }
    // nUsable bytes before the inaccessible page.
    void* Short(std::size_t nUsable) const { return m_pBase + m_nPage - nUsable; }
    void* Unmapped() const { return m_pBase + 2 * m_nPage; }
    void* Writable() const { return m_pBase; }
    // True when the first page still holds only its fill.
    bool Untouched() const
    {
        for (std::size_t i = 0; i < m_nPage; ++i) {
            if (m_pBase[i] != 0xCC) {
                return false;
            }
        }
        return true;
    }

private:
#if defined(_WIN32)
    void Protect(DWORD dwProtect)
    {
        DWORD dwOld = 0;
        VirtualProtect(m_pBase, m_nPage, dwProtect, &dwOld);
    }
#endif
    std::size_t m_nPage = 0;
    std::uint8_t* m_pBase = nullptr;
};

}  // namespace audcap_api_test
