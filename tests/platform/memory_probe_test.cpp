// Conformance of the pointer probes: the answers of the accesses themselves for pages of every
// protection and ranges that straddle them, never changing the probed memory.
#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/memory_probe.h"
#include "platform_test_util.h"

namespace {

#if defined(_WIN32)
std::size_t PageSize()
{
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwPageSize;
}
const std::size_t PAGE = PageSize();
#else
const std::size_t PAGE = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
#endif

// Pages: 0 read-write, 1 read-only, 2 no access, 3 unmapped.
class ProbePagesTest : public testing::Test {
protected:
#if defined(_WIN32)
    // The fourth page stays reserved but is not committed: no memory behind it.
    void SetUp() override
    {
        void* p = VirtualAlloc(nullptr, 4 * PAGE, MEM_RESERVE, PAGE_NOACCESS);
        ASSERT_NE(p, nullptr);
        m_pBase = static_cast<unsigned char*>(p);
        ASSERT_NE(VirtualAlloc(m_pBase, 3 * PAGE, MEM_COMMIT, PAGE_READWRITE), nullptr);
        std::memset(m_pBase, 0x5A, 3 * PAGE);
        DWORD dwOld = 0;
        ASSERT_TRUE(VirtualProtect(m_pBase + PAGE, PAGE, PAGE_READONLY, &dwOld));
        ASSERT_TRUE(VirtualProtect(m_pBase + 2 * PAGE, PAGE, PAGE_NOACCESS, &dwOld));
    }
    void TearDown() override { VirtualFree(m_pBase, 0, MEM_RELEASE); }
#else
    void SetUp() override
    {
        void* p = mmap(nullptr, 4 * PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(p, MAP_FAILED);
        m_pBase = static_cast<unsigned char*>(p);
        std::memset(m_pBase, 0x5A, 3 * PAGE);
        ASSERT_EQ(mprotect(m_pBase + PAGE, PAGE, PROT_READ), 0);
        ASSERT_EQ(mprotect(m_pBase + 2 * PAGE, PAGE, PROT_NONE), 0);
        ASSERT_EQ(munmap(m_pBase + 3 * PAGE, PAGE), 0);
    }
    void TearDown() override { munmap(m_pBase, 3 * PAGE); }
#endif

    unsigned char* m_pBase = nullptr;
};

struct PROBE_CASE {
    const char* pszName;
    int nOffsetPages;  // where the range starts: pages from the first page, plus bytes
    long lOffsetBytes;
    int nSizePages;  // its size: pages plus bytes
    long lSizeBytes;
    int nReadable;
    int nWritable;
};

class ProbeCaseTest : public ProbePagesTest, public testing::WithParamInterface<PROBE_CASE> {};

TEST_P(ProbeCaseTest, AnswersFromTheMappings)
{
    const PROBE_CASE& c = GetParam();
    const unsigned char* p = m_pBase + static_cast<long>(c.nOffsetPages * PAGE) + c.lOffsetBytes;
    const std::size_t nBytes = static_cast<std::size_t>(static_cast<long>(c.nSizePages * PAGE) + c.lSizeBytes);
    EXPECT_EQ(PlatIsReadable(p, nBytes), c.nReadable);
    EXPECT_EQ(PlatIsWritable(p, nBytes), c.nWritable);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProbeCaseTest,
    testing::Values(PROBE_CASE{"ReadWritePage", 0, 0, 1, 0, 1, 1},
                    PROBE_CASE{"ReadOnlyPage", 1, 0, 1, 0, 1, 0},
                    PROBE_CASE{"NoAccessPage", 2, 0, 1, 0, 0, 0},
                    PROBE_CASE{"UnmappedPage", 3, 0, 1, 0, 0, 0},
                    PROBE_CASE{"OneByteOfNoAccess", 2, 0, 0, 1, 0, 0},
                    PROBE_CASE{"LastByteOfReadWrite", 1, -1, 0, 1, 1, 1},
                    PROBE_CASE{"ReadWriteIntoReadOnly", 1, -1, 0, 2, 1, 0},
                    PROBE_CASE{"ReadWriteAndReadOnlyPages", 0, 0, 2, 0, 1, 0},
                    PROBE_CASE{"ReadOnlyIntoNoAccess", 2, -1, 0, 2, 0, 0},
                    PROBE_CASE{"AllThreeMappedPages", 0, 0, 3, 0, 0, 0},
                    PROBE_CASE{"NoAccessIntoUnmapped", 3, -1, 0, 2, 0, 0},
                    PROBE_CASE{"InsideReadOnly", 1, 100, 0, 200, 1, 0}),
    [](const testing::TestParamInfo<PROBE_CASE>& info) { return info.param.pszName; });

TEST_F(ProbePagesTest, ZeroBytesAtAnyNonNullPointerAreAccessible)
{
    EXPECT_EQ(PlatIsReadable(m_pBase + 2 * PAGE, 0), 1);
    EXPECT_EQ(PlatIsWritable(m_pBase + 3 * PAGE, 0), 1);
}

TEST(ProbeTest, NullAndWrappingRangesAreNeverAccessible)
{
    EXPECT_EQ(PlatIsReadable(nullptr, 0), 0);
    EXPECT_EQ(PlatIsWritable(nullptr, 1), 0);
    int nLocal = 0;
    EXPECT_EQ(PlatIsReadable(&nLocal, SIZE_MAX), 0);
    EXPECT_EQ(PlatIsWritable(&nLocal, SIZE_MAX), 0);
    EXPECT_EQ(PlatIsReadable(reinterpret_cast<const void*>(UINTPTR_MAX - 3), 8), 0);
}

TEST(ProbeTest, StackDataAndCode)
{
    int nLocal = 0;
    static const char s_szConstant[] = "read-only data";
    EXPECT_EQ(PlatIsReadable(&nLocal, sizeof(nLocal)), 1);
    EXPECT_EQ(PlatIsWritable(&nLocal, sizeof(nLocal)), 1);
    EXPECT_EQ(PlatIsReadable(s_szConstant, sizeof(s_szConstant)), 1);
    EXPECT_EQ(PlatIsWritable(s_szConstant, sizeof(s_szConstant)), 0);
    const void* pCode = reinterpret_cast<const void*>(&PlatIsReadable);
    EXPECT_EQ(PlatIsWritable(pCode, 1), 0);
}

#if defined(_WIN32)
// The memory manager records every write to a write-watched region: a probe must leave none,
// on a guard page neither (touching one would also disarm it).
TEST(ProbeTest, ProbesWriteNothing)
{
    void* p = VirtualAlloc(nullptr, 4 * PAGE, MEM_RESERVE | MEM_COMMIT | MEM_WRITE_WATCH, PAGE_READWRITE);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(ResetWriteWatch(p, 4 * PAGE), 0u);
    EXPECT_EQ(PlatIsWritable(p, 4 * PAGE), 1);
    EXPECT_EQ(PlatIsReadable(p, 4 * PAGE), 1);
    void* written[4] = {};
    ULONG_PTR nWritten = 4;
    ULONG nGranularity = 0;
    ASSERT_EQ(GetWriteWatch(0, p, 4 * PAGE, written, &nWritten, &nGranularity), 0u);
    EXPECT_EQ(nWritten, 0u);
    VirtualFree(p, 0, MEM_RELEASE);

    void* pGuarded = VirtualAlloc(nullptr, PAGE, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE | PAGE_GUARD);
    ASSERT_NE(pGuarded, nullptr);
    EXPECT_EQ(PlatIsReadable(pGuarded, 1), 0);
    EXPECT_EQ(PlatIsWritable(pGuarded, 1), 0);
    MEMORY_BASIC_INFORMATION info;
    ASSERT_EQ(VirtualQuery(pGuarded, &info, sizeof(info)), sizeof(info));
    EXPECT_NE(info.Protect & PAGE_GUARD, 0u) << "the guard page was touched";
    VirtualFree(pGuarded, 0, MEM_RELEASE);
}

#else
// The smaps fields (in kB) of the mapping that starts at p.
std::string SmapsField(const void* p, const char* pszField)
{
    char szStart[32];
    std::snprintf(szStart, sizeof(szStart), "%lx-", static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(p)));
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool bInside = false;
    while (std::getline(smaps, line)) {
        if (line.rfind(szStart, 0) == 0) {
            bInside = true;
        } else if (bInside && line.rfind(pszField, 0) == 0) {
            std::istringstream fields(line.substr(std::strlen(pszField)));
            std::string value;
            fields >> value;
            return value;
        } else if (bInside && line.find('-') != std::string::npos && line.find(':') == std::string::npos) {
            break;  // the next mapping
        }
    }
    return "missing";
}

// A probe that read would bring pages in: an untouched mapping stays empty. The write probe
// prefaults the pages as the write it precedes would, and stores nothing. The pages sit between
// no-access pages, so that their mapping is not merged with a neighbour's.
TEST(ProbeTest, ReadProbeDoesNotTouchUntouchedPagesNorTheWriteProbeTheirContent)
{
    void* pReserved = mmap(nullptr, 6 * PAGE, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(pReserved, MAP_FAILED);
    unsigned char* p = static_cast<unsigned char*>(pReserved) + PAGE;
    ASSERT_EQ(mprotect(p, 4 * PAGE, PROT_READ | PROT_WRITE), 0);
    EXPECT_EQ(PlatIsReadable(p, 4 * PAGE), 1);
    EXPECT_EQ(SmapsField(p, "Rss:"), "0");
    EXPECT_EQ(SmapsField(p, "Anonymous:"), "0");
    EXPECT_EQ(PlatIsWritable(p, 4 * PAGE), 1);
    for (std::size_t i = 0; i < 4 * PAGE; ++i) {
        ASSERT_EQ(p[i], 0) << i;
    }
    munmap(pReserved, 6 * PAGE);
}

// A write, even of the byte already there, would change the file; the write probe changes
// neither the page nor the file (it gives the page its private copy, as the write would).
TEST(ProbeTest, WriteProbeLeavesAPrivateFilePageAndItsFileAsTheyAre)
{
    char szPath[] = "/tmp/audcap-probe-XXXXXX";
    const int nFd = mkstemp(szPath);
    ASSERT_GE(nFd, 0);
    unlink(szPath);
    std::string content(PAGE, 'q');
    ASSERT_EQ(write(nFd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    void* p = mmap(nullptr, PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE, nFd, 0);
    ASSERT_NE(p, MAP_FAILED);
    EXPECT_EQ(PlatIsWritable(p, PAGE), 1);
    EXPECT_EQ(std::memcmp(p, content.data(), PAGE), 0);
    std::string after(PAGE, '\0');
    ASSERT_EQ(pread(nFd, after.data(), PAGE, 0), static_cast<ssize_t>(PAGE));
    EXPECT_EQ(after, content);
    munmap(p, PAGE);
    close(nFd);
}
#endif

// Probes from several threads while another thread reads and writes the memory probed.
TEST(ProbeTest, SafeFromManyThreadsAtOnce)
{
    std::atomic<bool> bStop{false};
    std::atomic<int> lFailures{0};
    static char s_Buffer[256];
    CTestThread user([&] {
        unsigned nRounds = 0;
        while (!bStop.load(std::memory_order_relaxed)) {
            s_Buffer[nRounds++ % sizeof(s_Buffer)]++;
        }
        return 0u;
    });
    {
        CTestThread a([&] {
            for (int i = 0; i < 200; ++i) {
                lFailures += PlatIsWritable(s_Buffer, sizeof(s_Buffer)) != 1;
            }
            return 0u;
        });
        CTestThread b([&] {
            for (int i = 0; i < 200; ++i) {
                lFailures += PlatIsReadable(s_Buffer, sizeof(s_Buffer)) != 1;
            }
            return 0u;
        });
    }
    bStop.store(true);
    user.Join();
    EXPECT_EQ(lFailures.load(), 0);
}

}  // namespace
