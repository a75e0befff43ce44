// The load and unload handlers seen from a second process: the named mutexes are shared,
// and loading waits while another holder has the init mutex.
#include "module/globals.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <unistd.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "module/posix/helper_process.h"
#include "platform/events.h"
#include "support/generous_bound.h"
#include "support/scratch_directory.h"

using audcap_test::CScratchDirectory;

namespace {

TEST(ModuleTest, ASecondProcessOpensTheSameMutexesAndAttaches)
{
    CHelperProcess helper(AUDCAP_module_helper_PATH);
    EXPECT_EQ(0, helper.Wait());
    EXPECT_EQ("attached 1 1\n", helper.ReadAll());
}

TEST(ModuleTest, LoadingWaitsWhileAnotherHolderHasTheInitMutex)
{
    // This process holds the init mutex, as another process loading the library would.
    ASSERT_EQ(PLAT_WAIT_OBJECT_0, g_InitMutex.Wait(PLAT_INFINITE));
    CHelperProcess helper(AUDCAP_module_helper_PATH, "", "watch-load");
    ASSERT_TRUE(helper.OutputWithin(audcap_test::GENEROUS_MS));
    EXPECT_EQ("asleep\n", helper.ReadLine()) << "the helper attached while the init mutex was held";
    ASSERT_EQ(1, g_InitMutex.Release());
    EXPECT_EQ(0, helper.Wait());
    EXPECT_EQ("attached 1 1\n", helper.ReadAll());
}

enum FORGERY { FORGE_SYMLINK, FORGE_READ_LOCK, FORGE_STOPPED_HOLDER };

// What another local user leaves under one of the library's mutex names, what the loaded
// helper then says about its mutexes, and the code and message of its failed set-up on a
// card (empty: set-up succeeds), or on the virtual card with "setup-virtual".
struct FORGED_MUTEX {
    const char* pszCase;
    const char* pszName;
    FORGERY eForgery;
    const char* pszAttached;
    const char* pszSetupMessage;
    const char* pszSetup = "setup";
};

const FORGED_MUTEX FORGED_MUTEXES[] = {
    {"InitIsSymlink", INIT_MUTEX_NAME, FORGE_SYMLINK, "attached 1 0", ""},
    // The virtual card lives in the process alone: no system-wide mutex guards it.
    {"I2cIsSymlinkVirtualCard", I2C_MUTEX_NAME, FORGE_SYMLINK, "attached 1 0", "", "setup-virtual"},
    {"I2cHeldByAStoppedHolderVirtualCard", I2C_MUTEX_NAME, FORGE_STOPPED_HOLDER, "attached 1 1", "", "setup-virtual"},
    {"I2cIsSymlink", I2C_MUTEX_NAME, FORGE_SYMLINK, "attached 1 0",
     "48000a00 TQ8_I2C_MUTEX could not be created: access denied (error 5)"},
    {"InitReadLocked", INIT_MUTEX_NAME, FORGE_READ_LOCK, "attached 1 1", ""},
    {"I2cReadLocked", I2C_MUTEX_NAME, FORGE_READ_LOCK, "attached 1 1",
     "48000a00 TQ8_I2C_MUTEX cannot be taken: access denied (error 5)"},
    // Set-up waits for the I2C mutex as long as the platform does, and then gives up itself.
    {"I2cHeldByAStoppedHolder", I2C_MUTEX_NAME, FORGE_STOPPED_HOLDER, "attached 1 1",
     "48000c00 Gave up after 5000 ms waiting for TQ8_I2C_MUTEX: another thread or process holds it"},
};

class ForgedMutexTest : public testing::TestWithParam<FORGED_MUTEX> {};

// Before, such objects hung every loading program before main, aborted it out of static
// initialisation, or left set-up waiting forever. Now the library loads and set-up fails with
// the reason.
TEST_P(ForgedMutexTest, LibraryLoadsAndSetupFailsWithTheReason)
{
    const FORGED_MUTEX& forged = GetParam();
    CScratchDirectory scratch;
    const std::string path = scratch.Path() + "/" + forged.pszName;
    int nLockFd = -1;
    if (forged.eForgery == FORGE_SYMLINK) {
        ASSERT_EQ(symlink("/dev/null", path.c_str()), 0);
    } else {
        ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
        ASSERT_EQ(chmod(path.c_str(), 0660), 0);
        const int nHeld = open((path + ".held").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(nHeld, 0);
        close(nHeld);
        ASSERT_EQ(chmod((path + ".held").c_str(), 0660), 0);
        // A reader's lock, which no holder of the library can have, or a holder that never
        // lets go: its writer open and the lock taken.
        const bool bRead = forged.eForgery == FORGE_READ_LOCK;
        nLockFd = open(path.c_str(), (bRead ? O_RDONLY : O_RDWR) | O_NONBLOCK);
        ASSERT_GE(nLockFd, 0);
        flock lock{};
        lock.l_type = bRead ? F_RDLCK : F_WRLCK;
        lock.l_whence = SEEK_SET;
        lock.l_len = 1;
        ASSERT_EQ(fcntl(nLockFd, F_OFD_SETLK, &lock), 0);
    }
    CHelperProcess helper(AUDCAP_module_helper_PATH, scratch.Path(), forged.pszSetup);
    const int nExit = helper.Wait();
    const std::string output = helper.ReadAll();
    EXPECT_EQ(nExit, std::string(forged.pszAttached) == "attached 1 1" ? 0 : 1) << output;
    const std::string setup = *forged.pszSetupMessage != '\0'
                                  ? std::string("setup 0 ") + forged.pszSetupMessage
                                  : std::string("setup 1 200 ");
    EXPECT_EQ(output, std::string(forged.pszAttached) + "\n" + setup + "\n");
    if (nLockFd >= 0) {
        close(nLockFd);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ForgedMutexTest, testing::ValuesIn(FORGED_MUTEXES),
                         [](const testing::TestParamInfo<FORGED_MUTEX>& info) { return info.param.pszCase; });

// With no descriptor to spare the library still loads (it used to abort), and set-up names
// the reason.
TEST(ModuleTest, LoadsWithoutSpareDescriptorsAndSetupSaysWhy)
{
    CScratchDirectory scratch;
    // Two to spare beyond the standard three: fewer than a named mutex needs, and as many as
    // the sanitizers' own memory checks need.
    CHelperProcess helper(AUDCAP_module_helper_PATH, scratch.Path(), "setup", 5);
    EXPECT_EQ(1, helper.Wait());
    EXPECT_EQ("attached 1 0\nsetup 0 48000a00 TQ8_I2C_MUTEX could not be created: not enough memory, handles or "
              "descriptors (error 8)\n",
              helper.ReadAll());
}

// A user outside the card's group, in a lock directory made as the installed tmpfiles.d entry
// makes the shared one (root's, the group's, 3770): the virtual card works for him, and on a
// card he is told which directory and group it is and what to do; a user of the group uses it.
TEST(ModuleTest, AUserOutsideTheGroupUsesTheVirtualCardAndIsToldWhatToDoOnACard)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root, to run the helper as other users";
    }
    const group* pAudio = getgrnam("audio");
    if (pAudio == nullptr) {
        GTEST_SKIP() << "no group audio on this machine";
    }
    const gid_t gidAudio = pAudio->gr_gid;
    CScratchDirectory scratch;
    ASSERT_EQ(0, chown(scratch.Path().c_str(), 0, gidAudio));
    ASSERT_EQ(0, chmod(scratch.Path().c_str(), 03770));
    const std::vector<std::string> outsider = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                               "--clear-groups"};
    const std::vector<std::string> member = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                             "--groups=" + std::to_string(gidAudio)};
    struct RUN {
        const char* pszWho;
        const std::vector<std::string>& runUnder;
        const char* pszSetup;
        std::string expected;
    };
    const RUN runs[] = {
        {"outsider, virtual card", outsider, "setup-virtual", "attached 1 0\nsetup 1 200 \n"},
        {"outsider, card", outsider, "setup",
         "attached 1 0\nsetup 0 48000a00 TQ8_I2C_MUTEX could not be created: access denied (error 5)\n"
         "error 48000a00 The lock directory " + scratch.Path() + " is for the users of group audio\n"
             "error 48000a00 Join group audio (adduser USER audio, then log in again), or set AUDCAP_LOCK_DIR to a "
             "directory of your own\n"},
        {"member, card", member, "setup", "attached 1 1\nsetup 1 200 \n"},
    };
    for (const RUN& run : runs) {
        SCOPED_TRACE(run.pszWho);
        CHelperProcess helper(AUDCAP_module_helper_PATH, scratch.Path(), run.pszSetup, 0, run.runUnder);
        helper.Wait();
        EXPECT_EQ(run.expected, helper.ReadAll());
    }
}

// In a fresh /dev/shm with no lock directory made at boot, the first user to load the library
// (outside the card's group) does not make the shared directory, so he cannot own it and lock
// the group out: he uses the virtual card, and on a card he is told what to do.
TEST(ModuleTest, InAFreshDevShmNoUserMakesTheSharedLockDirectory)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root, for a /dev/shm of the test's own and to run the helper as another user";
    }
    // A mount namespace of its own with a new tmpfs on /dev/shm, the default lock directory,
    // then the helper as nobody; the shell says afterwards whether the directory exists.
    const std::vector<std::string> freshShm = {
        "/usr/bin/env", "AUDCAP_LOCK_DIR=", "/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh",
        "-c",
        "mount -t tmpfs tmpfs /dev/shm || exit 9; "
        "/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups \"$0\" \"$@\"; "
        "if test -e /dev/shm/audcap; then echo made; else echo 'not made'; fi"};
    const std::pair<const char*, std::string> runs[] = {
        {"setup-virtual", "attached 1 0\nsetup 1 200 \nnot made\n"},
        {"setup",
         "attached 1 0\nsetup 0 48000a00 TQ8_I2C_MUTEX could not be created: not found (error 2)\n"
         "error 48000a00 The lock directory /dev/shm/audcap is missing: root makes it for group audio\n"
         "error 48000a00 As root run systemd-tmpfiles --create (see README), or set AUDCAP_LOCK_DIR to a directory "
         "of your own\nnot made\n"},
    };
    for (const auto& [pszSetup, expected] : runs) {
        SCOPED_TRACE(pszSetup);
        CHelperProcess helper(AUDCAP_module_helper_PATH, "", pszSetup, 0, freshShm);
        EXPECT_EQ(0, helper.Wait());
        EXPECT_EQ(expected, helper.ReadAll());
    }
}

}  // namespace
