// The README's shell examples of the tool's sections, run as they are written against the
// built tool in a scratch folder with the virtual card. (The installation section's commands
// install and uninstall for real; the install_tool_and_examples test runs them on a scratch
// install instead.)
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>

#include "tool_process.h"
#include "tool_run.h"

namespace {

const std::set<std::string> TOOL_SECTIONS = {"The audcap tool", "Recording many channels with audcap"};

TEST(Readme, ToolExamplesRun)
{
    std::ifstream readme(std::string(AUDCAP_SOURCE_DIR) + "/README.md");
    ASSERT_TRUE(readme.good());
    std::string strScript;
    std::set<std::string> setSectionsWithExamples;
    std::string strSection;
    bool bInBlock = false;
    for (std::string strLine; std::getline(readme, strLine);) {
        if (!bInBlock && strLine.rfind("## ", 0) == 0) {
            strSection = strLine.substr(3);
        } else if (!bInBlock && strLine == "```sh") {
            bInBlock = TOOL_SECTIONS.count(strSection) != 0;
            if (bInBlock) {
                setSectionsWithExamples.insert(strSection);
            }
        } else if (bInBlock && strLine == "```") {
            bInBlock = false;
        } else if (bInBlock) {
            strScript += strLine + "\n";
        }
    }
    ASSERT_EQ(setSectionsWithExamples, TOOL_SECTIONS) << "every tool section has its examples found";
    CScratchFolder folder;
    // Each command is traced, so that a failure names the example.
    const SHELL_RUN run = RunShell("set -x\n" + strScript, folder.Path());
    EXPECT_EQ(run.nExit, 0) << run.strErr;
}

}  // namespace
