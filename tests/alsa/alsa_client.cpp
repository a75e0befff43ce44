// Running ALSA clients in a hermetic environment of the test's own.
#include "alsa_client.h"

#include "child_process.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <fstream>
#include <random>
#include <sstream>

// Every client is a real process whose environment, working folder and output files belong to one
// CAlsaClients object. The constructor creates the folder and builds the environment map; SetEnv
// edits that map and Start copies it for the process it spawns, so a change reaches only clients
// started afterwards. Run chains Start and Wait and then reads the two output files back, whereas
// a caller that asks Start for a pipe has to read and close it and call Wait itself.
extern char** environ;

namespace {

// A file that cannot be opened yields an empty string, so a client that never started shows up as
// empty output, not as an exception.
std::string ReadAll(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Variables that would let the user's or the machine's setup into a test.
const char* const DROPPED_VARIABLES[] = {"ALSA_CONFIG_PATH", "AUDCAP_VIRTUAL_BOARDS", "AUDCAP_LOCK_DIR", "HOME",
                                         "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR", "LD_PRELOAD"};

}  // namespace

CAlsaClients::CAlsaClients()
{
    // Null outside a running test, and dereferenced right away: construct the object inside a test
    // body or fixture.
    const ::testing::TestInfo* pInfo = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string strName = std::string(pInfo->test_suite_name()) + "_" + pInfo->name();
    // Parameterised tests have '/' in their names, which would nest folders: "Alsa/Run" becomes
    // "Alsa_Run". The cast is needed because isalnum is undefined for negative char values.
    for (char& ch : strName) {
        ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    }
    char szUnique[24];
    std::snprintf(szUnique, sizeof(szUnique), "_%08x", static_cast<unsigned>(std::random_device{}()));
    m_Folder = std::filesystem::path(::testing::TempDir()) / ("audcap_alsa_" + strName + szUnique);
    std::filesystem::remove_all(m_Folder);
    std::filesystem::create_directories(m_Folder / "home");
    {
        // alsa-lib's own configuration without its hooks, which would load the machine's and the
        // user's files after this one (an installed audcap device among them), then the build's
        // device.
        std::ofstream conf(m_Folder / "alsa.conf");
        conf << "</usr/share/alsa/alsa.conf>\n!@hooks []\n<" << AUDCAP_ALSA_BUILD_CONF << ">\n";
    }
    for (char** ppVar = environ; *ppVar != nullptr; ++ppVar) {
        const std::string strVar = *ppVar;
        // Splitting at the first '=' keeps later ones in the value: "A=b=c" gives A the value
        // "b=c".
        const std::size_t nEq = strVar.find('=');
        if (nEq != std::string::npos) {
            m_mapEnv[strVar.substr(0, nEq)] = strVar.substr(nEq + 1);
        }
    }
    // Must come before the assignments below, which give several of these names the test's own
    // values; erasing afterwards would remove those too.
    for (const char* pszName : DROPPED_VARIABLES) {
        m_mapEnv.erase(pszName);
    }
    m_mapEnv["ALSA_CONFIG_PATH"] = (m_Folder / "alsa.conf").string();
    m_mapEnv["HOME"] = (m_Folder / "home").string();
    m_mapEnv["XDG_CONFIG_HOME"] = (m_Folder / "home" / ".config").string();
    m_mapEnv["XDG_CACHE_HOME"] = (m_Folder / "home" / ".cache").string();
    // The library's named mutexes, in a directory of the test's own.
    m_mapEnv["AUDCAP_LOCK_DIR"] = (m_Folder / "locks").string();
#ifdef AUDCAP_TEST_SANITIZER_RUNTIME
    // The clients are not instrumented; the plugin and the libraries it loads are.
    m_mapEnv["LD_PRELOAD"] = AUDCAP_TEST_SANITIZER_RUNTIME;
#endif
}

CAlsaClients::~CAlsaClients()
{
    // A failed test keeps its folder for inspection. The error_code overload stops a failed
    // removal from throwing out of the destructor.
    if (!::testing::Test::HasFailure()) {
        std::error_code error;
        std::filesystem::remove_all(m_Folder, error);
    }
}

void CAlsaClients::SetEnv(const std::string& strName, const char* pszValue)
{
    if (pszValue == nullptr) {
        m_mapEnv.erase(strName);
    } else {
        m_mapEnv[strName] = pszValue;
    }
}

std::vector<std::string> CAlsaClients::Environment() const
{
    std::vector<std::string> vecEnv;
    for (const auto& [strName, strValue] : m_mapEnv) {
        vecEnv.push_back(strName + "=" + strValue);
    }
    return vecEnv;
}

int CAlsaClients::Start(const std::vector<std::string>& vecArgv, int* pnStdout, const std::string& strName) const
{
    return StartChild(vecArgv, Environment(), m_Folder, pnStdout, strName);
}

CLIENT_RUN CAlsaClients::Wait(int nPid)
{
    CLIENT_RUN run;
    int nStatus = 0;
    // A failed Start passes -1, which waitpid would take as "any child"; the guard returns nExit
    // -1 and nSignal 0 instead.
    if (nPid > 0 && waitpid(nPid, &nStatus, 0) == nPid) {
        if (WIFEXITED(nStatus)) {
            run.nExit = WEXITSTATUS(nStatus);
        } else if (WIFSIGNALED(nStatus)) {
            run.nSignal = WTERMSIG(nStatus);
        }
    }
    return run;
}

CLIENT_RUN CAlsaClients::Run(const std::vector<std::string>& vecArgv) const
{
    // "/usr/bin/sox" writes sox.out and sox.err, so a second Run of the same program on one object
    // overwrites the first one's files.
    const std::string strName = std::filesystem::path(vecArgv.at(0)).filename().string();
    CLIENT_RUN run = Wait(Start(vecArgv, nullptr, strName));
    run.strOut = ReadAll(m_Folder / (strName + ".out"));
    run.strErr = ReadAll(m_Folder / (strName + ".err"));
    return run;
}

std::string Describe(const CLIENT_RUN& run)
{
    return "exit " + std::to_string(run.nExit) + (run.nSignal != 0 ? ", signal " + std::to_string(run.nSignal) : "") +
           "\n--- stdout\n" + run.strOut + "--- stderr\n" + run.strErr;
}

CLIENT_RUN InstallBuild(const std::filesystem::path& prefix)
{
    CAlsaClients installer;
    installer.SetEnv("LD_PRELOAD", nullptr);
    return installer.Run({AUDCAP_CMAKE_COMMAND, "-DBUILD_DIR=" AUDCAP_BUILD_DIR, "-DPREFIX=" + prefix.string(),
                          "-DSCRIPT=" AUDCAP_TEST_INSTALL_DIR "/install_prefix.cmake", "-P",
                          AUDCAP_TEST_INSTALL_DIR "/keep_manifest.cmake"});
}
