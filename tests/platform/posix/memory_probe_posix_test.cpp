// The POSIX pointer probes where a map of the mappings would answer wrongly or not at all: the
// pages of a file mapping past the file's end (which fault with SIGBUS), and a process with
// no descriptor to spare, which can open no file (no /proc/self/maps either).
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/memory_probe.h"

namespace {

const std::size_t PAGE = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));

// A one-byte file mapped over two pages: the second lies wholly past the file's end.
TEST(ProbePosixTest, PagesPastTheEndOfAMappedFileAreNotAccessible)
{
    std::string path = std::string(getenv("AUDCAP_LOCK_DIR")) + "-probe-XXXXXX";
    const int nFd = mkstemp(path.data());
    ASSERT_GE(nFd, 0);
    unlink(path.c_str());
    ASSERT_EQ(write(nFd, "x", 1), 1);
    void* pMapped = mmap(nullptr, 2 * PAGE, PROT_READ | PROT_WRITE, MAP_SHARED, nFd, 0);
    close(nFd);
    ASSERT_NE(pMapped, MAP_FAILED);
    const unsigned char* p = static_cast<const unsigned char*>(pMapped);
    EXPECT_EQ(PlatIsReadable(p, PAGE), 1);
    EXPECT_EQ(PlatIsWritable(p, PAGE), 1);
    EXPECT_EQ(PlatIsReadable(p + PAGE, 1), 0);
    EXPECT_EQ(PlatIsWritable(p + PAGE, 1), 0);
    EXPECT_EQ(PlatIsReadable(p + PAGE - 1, 2), 0);
    EXPECT_EQ(PlatIsWritable(p + PAGE - 1, 2), 0);
    EXPECT_EQ(p[0], 'x');  // the write probe stored nothing
    munmap(pMapped, 2 * PAGE);
}

// Probes in a child process limited to the descriptors it has: the limit proves that no file
// can be opened, /proc/self/maps included, and the probes answer all the same. Exit 0 when
// every answer is right, else the number of the first wrong one.
int ProbeWithoutDescriptors()
{
    int nOpen = 0;
    for (int nFd = 0; nFd < 1024; ++nFd) {
        if (fcntl(nFd, F_GETFD) != -1) {
            nOpen = nFd + 1;
        }
    }
    const rlimit limit{static_cast<rlim_t>(nOpen), static_cast<rlim_t>(nOpen)};
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return 100;
    }
    while (dup(0) >= 0) {
        // fill the gaps below the limit
    }
    if (open("/proc/self/maps", O_RDONLY) != -1 || errno != EMFILE) {
        return 101;
    }
    unsigned char* pPages =
        static_cast<unsigned char*>(mmap(nullptr, 2 * PAGE, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    if (pPages == MAP_FAILED || munmap(pPages + PAGE, PAGE) != 0) {
        return 102;
    }
    int nLocal = 0;
    const int anAnswers[] = {
        PlatIsReadable(&nLocal, sizeof(nLocal)) == 1,   PlatIsWritable(&nLocal, sizeof(nLocal)) == 1,
        PlatIsReadable(pPages, PAGE) == 1,              PlatIsWritable(pPages, PAGE) == 0,
        PlatIsReadable(pPages + PAGE, 1) == 0,          PlatIsWritable(pPages + PAGE, 1) == 0,
    };
    for (std::size_t i = 0; i < sizeof(anAnswers) / sizeof(anAnswers[0]); ++i) {
        if (!anAnswers[i]) {
            return static_cast<int>(i) + 1;
        }
    }
    return 0;
}

TEST(ProbePosixTest, AnswersWithoutASpareDescriptor)
{
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        _exit(ProbeWithoutDescriptors());
    }
    int nStatus = 0;
    ASSERT_EQ(waitpid(pid, &nStatus, 0), pid);
    ASSERT_TRUE(WIFEXITED(nStatus));
    EXPECT_EQ(WEXITSTATUS(nStatus), 0);
}

}  // namespace
