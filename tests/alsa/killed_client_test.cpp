// A client killed in the middle of a capture leaves nothing behind. The card, the virtual
// card and the stream live inside the client's process, so its death takes them along: no
// process or thread of the device outlives it, the next client captures at once, and no file
// or shared-memory object the client held remains once that next client is done.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "alsa_client.h"
#include "sound_file.h"

namespace {

// The files a running process holds open or mapped, by path.
std::set<std::string> FilesHeld(int nPid)
{
    std::set<std::string> setPaths;
    const std::filesystem::path proc = "/proc/" + std::to_string(nPid);
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(proc / "fd", error)) {
        const std::filesystem::path target = std::filesystem::read_symlink(entry.path(), error);
        if (!error && target.is_absolute()) {
            setPaths.insert(target.string());
        }
    }
    std::ifstream maps(proc / "maps");
    std::string strLine;
    while (std::getline(maps, strLine)) {
        const std::size_t nSlash = strLine.find('/');
        if (nSlash != std::string::npos) {
            setPaths.insert(strLine.substr(nSlash));
        }
    }
    return setPaths;
}

std::set<std::string> Entries(const std::filesystem::path& folder)
{
    std::set<std::string> setNames;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        setNames.insert(entry.path().filename().string());
    }
    return setNames;
}

TEST(KilledClient, LeavesNothingBehind)
{
    CAlsaClients clients;
    const std::vector<std::string> vecCapture{"arecord", "-q", "-D", "audcap:QUIET=1", "-c", "16", "-r", "16000",
                                              "-f", "S16_LE", "-t", "raw"};
    // A first capture makes whatever the library creates once per machine.
    CLIENT_RUN run = clients.Run({"arecord", "-q", "-D", "audcap:QUIET=1", "-c", "16", "-d", "1", "first.wav"});
    ASSERT_EQ(run.nExit, 0) << Describe(run);
    const std::set<std::string> setFolder = Entries(clients.Folder());
    std::set<std::string> setBefore;
    for (const char* pszFolder : {"/dev/shm", "/tmp"}) {
        for (const std::string& strName : Entries(pszFolder)) {
            setBefore.insert(std::string(pszFolder) + "/" + strName);
        }
    }

    int nStdout = -1;
    const int nPid = clients.Start(vecCapture, &nStdout, "killed");
    ASSERT_GT(nPid, 0);
    // Killed once the capture runs: audio has come out of it.
    char abData[4096];
    std::size_t nData = 0;
    while (nData < sizeof(abData)) {
        const ssize_t n = read(nStdout, abData + nData, sizeof(abData) - nData);
        ASSERT_GT(n, 0) << "the capture ended before it was killed";
        nData += static_cast<std::size_t>(n);
    }
    const std::set<std::string> setHeld = FilesHeld(nPid);
    ASSERT_FALSE(setHeld.empty());
    ASSERT_EQ(kill(nPid, SIGKILL), 0);
    run = CAlsaClients::Wait(nPid);
    close(nStdout);
    EXPECT_EQ(run.nSignal, SIGKILL);
    EXPECT_NE(kill(nPid, 0), 0) << "the process is gone, and every thread of it";

    std::set<std::string> setExpected = setFolder;
    setExpected.insert("killed.err");
    EXPECT_EQ(Entries(clients.Folder()), setExpected);

    // The next client captures at once. The library's named mutexes, which a killed holder
    // cannot remove, are taken over as abandoned and removed when that client ends.
    run = clients.Run({"arecord", "-q", "-D", "audcap:QUIET=1", "-c", "16", "-d", "1", "next.wav"});
    ASSERT_EQ(run.nExit, 0) << Describe(run);
    const SOUND_FILE sound = ReadSoundFile(clients.File("next.wav"));
    EXPECT_EQ(sound.llFrames, 8000) << Describe(run);

    // Other processes of the machine come and go in /dev/shm and /tmp: only what the killed
    // client held is looked at, and each such file was there before it or is gone.
    for (const std::string& strPath : setHeld) {
        const std::string strParent = std::filesystem::path(strPath).parent_path().string();
        if (strParent == "/dev/shm" || strParent == "/tmp") {
            EXPECT_TRUE(setBefore.count(strPath) != 0 || !std::filesystem::exists(strPath)) << strPath << " outlived the client";
        }
    }
}

}  // namespace
