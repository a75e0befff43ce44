// Runs ALSA clients (arecord, sox, gst-launch-1.0, the test programs) in real processes, each
// test in a folder of its own with its own ALSA configuration: the system's alsa.conf and the
// build tree's snippet for the device. HOME, the XDG folders and the library's lock directory
// point into the test's folder, so neither a user's configuration nor a client's caches nor
// the named mutexes a user's process takes are read or written.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

// The end of a client that ran to its end.
struct CLIENT_RUN {
    int nExit = -1;    // exit status; -1 when it did not exit (killed by a signal)
    int nSignal = 0;   // the signal that ended it
    std::string strOut;
    std::string strErr;
};

class CAlsaClients {
public:
    CAlsaClients();
    ~CAlsaClients();
    CAlsaClients(const CAlsaClients&) = delete;
    CAlsaClients& operator=(const CAlsaClients&) = delete;

    const std::filesystem::path& Folder() const { return m_Folder; }
    std::string File(const std::string& strName) const { return (m_Folder / strName).string(); }

    // Sets (or, with nullptr, removes) a variable of the clients' environment.
    void SetEnv(const std::string& strName, const char* pszValue);

    // Runs argv (argv[0] looked up in PATH) to its end, with stdin from /dev/null and stdout
    // and stderr kept in the test's folder.
    CLIENT_RUN Run(const std::vector<std::string>& vecArgv) const;

    // Starts argv with its stdout on a pipe; *pnStdout receives the pipe's reading end, the
    // client's pid is returned (-1 on failure). stderr goes to the file "<name>.err".
    int Start(const std::vector<std::string>& vecArgv, int* pnStdout, const std::string& strName) const;

    // Waits for a started client to end.
    static CLIENT_RUN Wait(int nPid);

    // The clients' environment, "NAME=value".
    std::vector<std::string> Environment() const;

private:

    std::filesystem::path m_Folder;
    std::map<std::string, std::string> m_mapEnv;
};

std::string Describe(const CLIENT_RUN& run);

// Installs the build into prefix through the install tests' turn-taking, which keeps the
// build's install manifest. CMake is no client: it runs without a sanitizer's runtime, under
// which it never reaps the processes it starts.
CLIENT_RUN InstallBuild(const std::filesystem::path& prefix);
