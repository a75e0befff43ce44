// scripts/lock-directory, the install step that makes the card's shared lock directory, run as
// root on a directory of the test's own (a sticky parent standing in for /dev/shm): whatever
// another local user planted under the name first is never followed nor taken over, and a
// squatter who made the directory and its mutexes and holds them keeps no control after it.
#include <grp.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "module/mutex_names.h"
#include "module/posix/helper_process.h"
#include "platform/child_process.h"
#include "support/child_environment.h"
#include "support/scratch_directory.h"

using audcap_test::CScratchDirectory;

namespace {

constexpr uid_t NOBODY = 65534;
constexpr gid_t NOGROUP = 65534;
// A user of the card's group, other than root.
constexpr uid_t MEMBER = 54322;

const std::vector<std::string> AS_NOBODY = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};

// The exit status of a command, run to its end.
int RunCommand(std::vector<std::string> args)
{
    std::vector<char*> argv = audcap_test::SpawnPointers(args);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        return -1;
    }
    int nStatus = 0;
    waitpid(pid, &nStatus, 0);
    return WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : -1;
}

struct MODE {
    uid_t uid;
    gid_t gid;
    mode_t mode;  // type and permission bits
};

MODE LinkMode(const std::string& path)
{
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return {st.st_uid, st.st_gid, st.st_mode};
}

class LockDirectoryScriptTest : public testing::Test {
protected:
    void SetUp() override
    {
        if (geteuid() != 0) {
            GTEST_SKIP() << "the install step runs as root, and the test gives objects to other users";
        }
        const group* pAudio = getgrnam("audio");
        if (pAudio == nullptr) {
            GTEST_SKIP() << "no group audio on this machine";
        }
        m_Audio = pAudio->gr_gid;
        // Like /dev/shm: root's, open to everyone, sticky.
        m_Parent = m_Scratch.Path() + "/shm";
        ASSERT_EQ(mkdir(m_Parent.c_str(), 0700), 0);
        ASSERT_EQ(chmod(m_Parent.c_str(), 01777), 0);
        ASSERT_EQ(chmod(m_Scratch.Path().c_str(), 0755), 0);
        m_Dir = m_Parent + "/audcap";
    }

    int RunScript() { return RunCommand({"/bin/bash", AUDCAP_LOCK_DIRECTORY_SCRIPT, m_Dir, "audio"}); }

    // The directory the group uses afterwards: root's, the group's, 3770, real.
    void ExpectTheGroupsDirectory()
    {
        const MODE mode = LinkMode(m_Dir);
        EXPECT_TRUE(S_ISDIR(mode.mode));
        EXPECT_EQ(mode.uid, 0u);
        EXPECT_EQ(mode.gid, m_Audio);
        EXPECT_EQ(mode.mode & 07777, 03770u);
    }

    // The names in the parent beside the directory (what was moved aside).
    std::vector<std::string> Aside() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(m_Parent)) {
            if (entry.path().filename() != "audcap") {
                names.push_back(entry.path().string());
            }
        }
        return names;
    }

    CScratchDirectory m_Scratch;
    std::string m_Parent;
    std::string m_Dir;
    gid_t m_Audio = 0;
};

TEST_F(LockDirectoryScriptTest, MakesAMissingDirectory)
{
    ASSERT_EQ(RunScript(), 0);
    ExpectTheGroupsDirectory();
    EXPECT_TRUE(Aside().empty());
}

// A link planted before root's first install: the target keeps its owner and mode (it used to
// be handed to the group, writable and set-group-id), and the link is moved aside, not followed.
TEST_F(LockDirectoryScriptTest, NeverFollowsALinkPlantedUnderTheName)
{
    const std::string target = m_Scratch.Path() + "/target";
    ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
    const MODE before = LinkMode(target);
    ASSERT_EQ(symlink(target.c_str(), m_Dir.c_str()), 0);
    ASSERT_EQ(lchown(m_Dir.c_str(), NOBODY, NOGROUP), 0);
    ASSERT_EQ(RunScript(), 0);
    const MODE after = LinkMode(target);
    EXPECT_EQ(after.uid, before.uid);
    EXPECT_EQ(after.gid, before.gid);
    EXPECT_EQ(after.mode, before.mode);
    EXPECT_TRUE(std::filesystem::is_empty(target));
    ExpectTheGroupsDirectory();
    const std::vector<std::string> aside = Aside();
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_TRUE(S_ISLNK(LinkMode(aside[0]).mode));
}

// Anything but a directory root can trust is moved aside whole, and nothing in it is touched.
TEST_F(LockDirectoryScriptTest, MovesAsideWhatItCannotTrust)
{
    struct CASE {
        const char* pszName;
        void (*pfnPlant)(const std::string& dir);
    };
    const CASE cases[] = {
        {"a file", [](const std::string& dir) { std::ofstream(dir) << "x"; }},
        {"a squatter's directory",
         [](const std::string& dir) {
             ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
             ASSERT_EQ(mkfifo((dir + "/TQ8_INIT_MUTEX").c_str(), 0660), 0);
             ASSERT_EQ(chown((dir + "/TQ8_INIT_MUTEX").c_str(), NOBODY, NOGROUP), 0);
             ASSERT_EQ(chown(dir.c_str(), NOBODY, NOGROUP), 0);
             ASSERT_EQ(chmod(dir.c_str(), 03777), 0);
         }},
        {"root's directory open to everyone",
         [](const std::string& dir) {
             ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
             ASSERT_EQ(chmod(dir.c_str(), 01777), 0);
         }},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.pszName);
        c.pfnPlant(m_Dir);
        ASSERT_EQ(RunScript(), 0);
        ExpectTheGroupsDirectory();
        EXPECT_TRUE(std::filesystem::is_empty(m_Dir));
        ASSERT_EQ(Aside().size(), 1u);
        std::filesystem::remove_all(m_Parent + "/");
        ASSERT_EQ(mkdir(m_Parent.c_str(), 0700), 0);
        ASSERT_EQ(chmod(m_Parent.c_str(), 01777), 0);
    }
}

// A directory an earlier run of the library as root made for root alone is kept, and root's own
// objects in it are given the group; a parent others may write without the sticky bit is refused.
TEST_F(LockDirectoryScriptTest, KeepsRootsOwnDirectoryAndRefusesAnUnsafeParent)
{
    ASSERT_EQ(mkdir(m_Dir.c_str(), 0700), 0);
    ASSERT_EQ(chmod(m_Dir.c_str(), 03770), 0);
    ASSERT_EQ(mkfifo((m_Dir + "/TQ8_I2C_MUTEX").c_str(), 0660), 0);
    ASSERT_EQ(RunScript(), 0);
    ExpectTheGroupsDirectory();
    EXPECT_EQ(LinkMode(m_Dir + "/TQ8_I2C_MUTEX").gid, m_Audio);
    EXPECT_TRUE(Aside().empty());

    ASSERT_EQ(chmod(m_Parent.c_str(), 0777), 0);
    EXPECT_NE(RunScript(), 0);
}

// A user outside the group made the directory and both mutexes first, holds them, and keeps
// his descriptors. After the install step a user of the group loads the library and sets up
// at once (no wait for the squatter's hold at load, unload or set-up), and the squatter can
// neither reach into the new directory nor change its objects.
TEST_F(LockDirectoryScriptTest, ASquatterKeepsNoControlAfterIt)
{
    ASSERT_EQ(mkdir(m_Dir.c_str(), 0700), 0);
    ASSERT_EQ(chown(m_Dir.c_str(), NOBODY, NOGROUP), 0);
    CChildProcess init(AUDCAP_named_mutex_helper_PATH, INIT_MUTEX_NAME, m_Dir, AS_NOBODY);
    CChildProcess i2c(AUDCAP_named_mutex_helper_PATH, I2C_MUTEX_NAME, m_Dir, AS_NOBODY);
    ASSERT_EQ(init.ReadLine(), "opened");
    ASSERT_EQ(i2c.ReadLine(), "opened");
    ASSERT_EQ(init.Ask("take"), "object");
    ASSERT_EQ(i2c.Ask("take"), "object");
    ASSERT_EQ(RunCommand({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "/bin/chmod", "3777",
                   m_Dir}),
              0);

    ASSERT_EQ(RunScript(), 0);
    ExpectTheGroupsDirectory();
    const std::vector<std::string> member = {"/usr/bin/setpriv", "--reuid=" + std::to_string(MEMBER),
                                             "--regid=" + std::to_string(m_Audio), "--clear-groups"};
    // The init mutex, which every load and unload takes, is free at once for the group.
    CChildProcess load(AUDCAP_named_mutex_helper_PATH, INIT_MUTEX_NAME, m_Dir, member);
    ASSERT_EQ(load.ReadLine(), "opened");
    EXPECT_EQ(load.Ask("try 0"), "object");
    EXPECT_EQ(load.Ask("release"), "released");
    CHelperProcess user(AUDCAP_module_helper_PATH, m_Dir, "setup", 0, member);
    EXPECT_EQ(user.Wait(), 0);
    EXPECT_EQ(user.ReadAll(), "attached 1 1\nsetup 1 200 \n");
    EXPECT_NE(RunCommand({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "/bin/chmod", "0666",
                   m_Dir + "/TQ8_I2C_MUTEX"}),
              0);
    EXPECT_EQ(LinkMode(m_Dir + "/TQ8_I2C_MUTEX").mode & 07777, 0660u);
}

}  // namespace
