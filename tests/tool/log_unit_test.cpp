// The service's unit template: systemd-analyze verify takes an instance of it (with the built
// tool in ExecStart and its man page where man looks), and the unit is a notify service with a
// watchdog whose configuration file is the instance's.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "tool_process.h"
#include "tool_run.h"

namespace {

TEST(LogUnit, AnInstanceVerifiesAndNamesItsConfiguration)
{
    const std::string strUnit = FileText(AUDCAP_LOG_UNIT);
    ASSERT_FALSE(strUnit.empty()) << AUDCAP_LOG_UNIT;
    for (const char* pszLine : {"\nType=notify\n", "\nWatchdogSec=", "log --config ", "/audcap/%i.conf\n"}) {
        EXPECT_NE(strUnit.find(pszLine), std::string::npos) << pszLine;
    }
    const SHELL_RUN which = RunShell("command -v systemd-analyze", std::filesystem::temp_directory_path());
    if (which.nExit != 0) {
        GTEST_SKIP() << "systemd-analyze is not installed";
    }
    CScratchFolder scratch;
    std::filesystem::create_directories(scratch.Path() / "man/man1");
    std::filesystem::copy_file(AUDCAP_MAN_PAGE, scratch.Path() / "man/man1/audcap.1");
    const std::string strInstance =
        std::regex_replace(strUnit, std::regex("ExecStart=[^ ]*/audcap "), "ExecStart=" + TOOL_PATH + " ");
    std::ofstream(scratch.Path() / "audcap-log@studio.service") << strInstance;
    const SHELL_RUN verify =
        RunShell("MANPATH='" + (scratch.Path() / "man").string() + "' systemd-analyze verify ./audcap-log@studio.service",
                 scratch.Path());
    EXPECT_EQ(verify.nExit, 0) << verify.strOut << verify.strErr;
    EXPECT_EQ(verify.strErr, "");
}

}  // namespace
