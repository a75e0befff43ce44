// A headless PipeWire session of a test's own: bus, daemon and WirePlumber, ended with it.
#include "pipewire_session.h"

#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/pidfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <fstream>
#include <set>
#include <sstream>

#include "child_process.h"

namespace {

// How long a daemon may take to come up or go on a loaded machine: a bound on a hang, not a
// measure.
constexpr int DAEMON_WAIT_MS = 60000;

// The stock configuration of the pipewire package: the daemon's, the clients' and pw-jack's.
const char* const STOCK_CONFIG_DIR = "/usr/share/pipewire";
// WirePlumber's stock configuration, read alone (none of the machine's or the user's changes).
const char* const WIREPLUMBER_CONFIG_DIR = "/usr/share/wireplumber";

std::string NameOf(const std::string& strVar) { return strVar.substr(0, strVar.find('=')); }

// Waits for fd to become readable, or for the process behind nPidFd to end (-1: none), within
// nTimeoutMs. Returns 1 when fd is readable, 0 when the process ended or on timeout.
int WaitReadable(int fd, int nPidFd, int nTimeoutMs)
{
    std::array<pollfd, 2> afds{{{fd, POLLIN, 0}, {nPidFd, POLLIN, 0}}};
    const int n = poll(afds.data(), nPidFd >= 0 ? 2 : 1, nTimeoutMs);
    return n > 0 && (afds[0].revents & (POLLIN | POLLHUP)) != 0 ? 1 : 0;
}

// Ends a child: SIGTERM, then SIGKILL if it has not ended within the bound; reaps it.
void EndChild(int nPid)
{
    kill(nPid, SIGTERM);
    const int nPidFd = static_cast<int>(pidfd_open(nPid, 0));
    if (nPidFd >= 0) {
        pollfd fd{nPidFd, POLLIN, 0};
        if (poll(&fd, 1, DAEMON_WAIT_MS) <= 0) {
            kill(nPid, SIGKILL);
        }
        close(nPidFd);
    }
    int nStatus = 0;
    waitpid(nPid, &nStatus, 0);
}

}  // namespace

CPipeWireSession::CPipeWireSession(std::filesystem::path folder, std::vector<std::string> vecEnv,
                                   std::vector<std::filesystem::path> vecFragments, std::vector<std::string> vecDaemonEnv)
    : m_Folder(std::move(folder)), m_vecFragments(std::move(vecFragments)), m_vecDaemonEnv(std::move(vecDaemonEnv))
{
    m_mapVariables["XDG_RUNTIME_DIR"] = (m_Folder / "run").string();
    m_mapVariables["PIPEWIRE_CONFIG_DIR"] = (m_Folder / "pipewire").string();
    m_mapVariables["PIPEWIRE_REMOTE"] = "pipewire-0";
    m_mapVariables["WIREPLUMBER_CONFIG_DIR"] = WIREPLUMBER_CONFIG_DIR;
    // The variables the session sets, and a preload meant for the daemon alone, leave the
    // environment the programs start from.
    std::set<std::string> setOwn{"LD_PRELOAD", "DBUS_SESSION_BUS_ADDRESS", "PIPEWIRE_RUNTIME_DIR", "JACK_DEFAULT_SERVER"};
    for (const auto& [strName, strValue] : m_mapVariables) {
        setOwn.insert(strName);
    }
    for (std::string& strVar : vecEnv) {
        if (setOwn.count(NameOf(strVar)) == 0) {
            m_vecEnv.push_back(std::move(strVar));
        }
    }
}

CPipeWireSession::~CPipeWireSession()
{
    for (auto it = m_vecChildren.rbegin(); it != m_vecChildren.rend(); ++it) {
        EndChild(*it);
    }
    if (m_nBusPid > 0) {
        kill(m_nBusPid, SIGTERM);  // forked away from its parent: ours to end, not to reap
    }
}

int CPipeWireSession::StartDaemon(const std::vector<std::string>& vecArgv, const std::vector<std::string>& vecExtraEnv,
                                  int* pnStdout)
{
    std::vector<std::string> vecEnv;
    std::set<std::string> setExtra;
    for (const std::string& strVar : vecExtraEnv) {
        setExtra.insert(NameOf(strVar));
    }
    for (const std::string& strVar : m_vecEnv) {
        if (setExtra.count(NameOf(strVar)) == 0) {
            vecEnv.push_back(strVar);
        }
    }
    vecEnv.insert(vecEnv.end(), vecExtraEnv.begin(), vecExtraEnv.end());
    for (const auto& [strName, strValue] : m_mapVariables) {
        vecEnv.push_back(strName + "=" + strValue);
    }
    const int nPid = StartChild(vecArgv, vecEnv, m_Folder, pnStdout, std::filesystem::path(vecArgv[0]).filename());
    if (nPid < 0) {
        m_strError = "could not start " + vecArgv[0];
    }
    return nPid;
}

// Reads fd into *pstrOut until every text of vecTexts is in it (with none, to its end), the
// process nPid ends (-1: not watched) or the bound passes. true when the texts came.
bool CPipeWireSession::ReadUntil(int fd, int nPid, const std::vector<std::string>& vecTexts, std::string* pstrOut)
{
    const int nPidFd = nPid > 0 ? static_cast<int>(pidfd_open(nPid, 0)) : -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(DAEMON_WAIT_MS);
    std::array<char, 4096> buffer{};
    auto allThere = [&] {
        return !vecTexts.empty() && std::all_of(vecTexts.begin(), vecTexts.end(), [&](const std::string& str) {
                   return pstrOut->find(str) != std::string::npos;
               });
    };
    while (!allThere()) {
        const auto msLeft = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (msLeft.count() <= 0 || WaitReadable(fd, nPidFd, static_cast<int>(msLeft.count())) == 0) {
            break;
        }
        const ssize_t n = read(fd, buffer.data(), buffer.size());
        if (n <= 0) {
            break;
        }
        pstrOut->append(buffer.data(), static_cast<std::size_t>(n));
    }
    if (nPidFd >= 0) {
        close(nPidFd);
    }
    return allThere();
}

bool CPipeWireSession::WaitForObjects(const std::vector<std::string>& vecTexts)
{
    int fd = -1;
    const int nPid = StartDaemon({"pw-dump", "--monitor", "--no-colors"}, {}, &fd);
    if (nPid < 0) {
        return false;
    }
    std::string strDump;
    const bool bThere = ReadUntil(fd, nPid, vecTexts, &strDump);
    close(fd);
    EndChild(nPid);
    if (!bThere) {
        m_strError = "the graph did not show them all:";
        for (const std::string& str : vecTexts) {
            m_strError += "\n  " + str + (strDump.find(str) == std::string::npos ? " (missing)" : "");
        }
    }
    return bThere;
}

// The private session bus: dbus-daemon forks away and prints its address and pid.
bool CPipeWireSession::StartBus()
{
    int fd = -1;
    const int nPid = StartDaemon({"dbus-daemon", "--session", "--fork", "--nopidfile", "--print-address=1", "--print-pid=1"},
                                 {}, &fd);
    if (nPid < 0) {
        return false;
    }
    std::string strOut;
    ReadUntil(fd, -1, {}, &strOut);
    close(fd);
    int nStatus = 0;
    waitpid(nPid, &nStatus, 0);
    std::istringstream lines(strOut);
    std::string strAddress;
    std::string strBusPid;
    if (!std::getline(lines, strAddress) || !std::getline(lines, strBusPid) || strAddress.empty()) {
        m_strError = "dbus-daemon gave no address and pid: \"" + strOut + "\"";
        return false;
    }
    m_nBusPid = std::stoi(strBusPid);
    m_mapVariables["DBUS_SESSION_BUS_ADDRESS"] = strAddress;
    return true;
}

// The daemon is up once it listens: its socket appears in the runtime folder (the objects of
// its configuration are made before it serves a client).
bool CPipeWireSession::WaitForSocket(int nPipeWirePid)
{
    const std::filesystem::path socket = m_Folder / "run" / "pipewire-0";
    const int nNotify = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    const int nPidFd = static_cast<int>(pidfd_open(nPipeWirePid, 0));
    bool bUp = false;
    if (nNotify >= 0 && nPidFd >= 0 && inotify_add_watch(nNotify, socket.parent_path().c_str(), IN_CREATE | IN_MOVED_TO) >= 0) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(DAEMON_WAIT_MS);
        std::array<char, 4096> events{};
        while (!(bUp = std::filesystem::exists(socket))) {
            const auto msLeft =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (msLeft.count() <= 0 || WaitReadable(nNotify, nPidFd, static_cast<int>(msLeft.count())) == 0) {
                break;
            }
            while (read(nNotify, events.data(), events.size()) > 0) {
            }
        }
    }
    if (nNotify >= 0) {
        close(nNotify);
    }
    if (nPidFd >= 0) {
        close(nPidFd);
    }
    if (!bUp) {
        m_strError = "pipewire did not come up:\n" + DaemonLog();
    }
    return bUp;
}

bool CPipeWireSession::Start()
{
    const std::filesystem::path run = m_Folder / "run";
    const std::filesystem::path config = m_Folder / "pipewire";
    std::error_code error;
    std::filesystem::create_directories(run, error);
    std::filesystem::permissions(run, std::filesystem::perms::owner_all, error);
    std::filesystem::create_directories(config / "pipewire.conf.d", error);
    for (const auto& entry : std::filesystem::directory_iterator(STOCK_CONFIG_DIR, error)) {
        if (entry.path().extension() == ".conf") {
            std::filesystem::copy_file(entry.path(), config / entry.path().filename(),
                                       std::filesystem::copy_options::overwrite_existing, error);
        }
    }
    for (const std::filesystem::path& fragment : m_vecFragments) {
        std::filesystem::copy_file(fragment, config / "pipewire.conf.d" / fragment.filename(),
                                   std::filesystem::copy_options::overwrite_existing, error);
    }
    if (error) {
        m_strError = "the session's folders: " + error.message();
        return false;
    }
    if (!StartBus()) {
        return false;
    }
    const int nPipeWire = StartDaemon({"pipewire"}, m_vecDaemonEnv, nullptr);
    if (nPipeWire < 0) {
        return false;
    }
    m_vecChildren.push_back(nPipeWire);
    if (!WaitForSocket(nPipeWire)) {
        return false;
    }
    const int nWirePlumber = StartDaemon({"wireplumber"}, {}, nullptr);
    if (nWirePlumber < 0) {
        return false;
    }
    m_vecChildren.push_back(nWirePlumber);
    return true;
}

std::string CPipeWireSession::DaemonLog() const
{
    std::ifstream file(m_Folder / "pipewire.err");
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}
