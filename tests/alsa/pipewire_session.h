// A PipeWire session of a test's or a benchmark's own, started headless as a user without a
// desktop would start it: a private session bus, the pipewire daemon and WirePlumber, with a
// runtime folder and PipeWire configuration of its own (the stock files of the pipewire
// package plus the fragments given), WirePlumber on its stock configuration. Every process it
// starts ends with it.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

class CPipeWireSession {
public:
    // folder: a scratch folder (the session's files go below it); vecEnv: the environment the
    // daemons start from ("NAME=value", e.g. ALSA_CONFIG_PATH for the card's device);
    // vecFragments: files put in the daemon's pipewire.conf.d; vecDaemonEnv: variables for the
    // pipewire daemon alone, which loads the card's device (a sanitizer's runtime and options).
    CPipeWireSession(std::filesystem::path folder, std::vector<std::string> vecEnv,
                     std::vector<std::filesystem::path> vecFragments, std::vector<std::string> vecDaemonEnv);
    ~CPipeWireSession();
    CPipeWireSession(const CPipeWireSession&) = delete;
    CPipeWireSession& operator=(const CPipeWireSession&) = delete;

    // Starts the bus, the daemon (up when its socket is there) and WirePlumber. false, with
    // Error() saying why, when one of them did not start.
    bool Start();
    const std::string& Error() const { return m_strError; }

    // What a client of the session sets in its environment (the runtime folder, the bus, the
    // configuration folders).
    const std::map<std::string, std::string>& Variables() const { return m_mapVariables; }

    // Waits until the graph shows every text of vecTexts (as pw-dump prints the objects, e.g.
    // "port.alias": "..."): WirePlumber gives a node its ports some time after the daemon is
    // up. false, with Error() saying why, when they did not all come within a generous bound.
    bool WaitForObjects(const std::vector<std::string>& vecTexts);

    // The daemon's log so far (its stderr).
    std::string DaemonLog() const;

private:
    int StartDaemon(const std::vector<std::string>& vecArgv, const std::vector<std::string>& vecExtraEnv,
                    int* pnStdout);
    bool StartBus();
    bool ReadUntil(int fd, int nPid, const std::vector<std::string>& vecTexts, std::string* pstrOut);
    bool WaitForSocket(int nPipeWirePid);

    std::filesystem::path m_Folder;
    std::vector<std::string> m_vecEnv;
    std::vector<std::filesystem::path> m_vecFragments;
    std::vector<std::string> m_vecDaemonEnv;
    std::map<std::string, std::string> m_mapVariables;
    std::string m_strError;
    int m_nBusPid = -1;  // the forked bus daemon: not a child of this process
    std::vector<int> m_vecChildren;  // the daemon and WirePlumber, ended in reverse order
};
