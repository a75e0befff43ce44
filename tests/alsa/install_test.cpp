// The installed device: a prefix install puts the plugin and its snippet under the prefix, and
// the documented step (including the snippet from ~/.asoundrc) makes the device work for a
// client that reads the ordinary configuration.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "alsa_client.h"
#include "sound_file.h"

namespace {

TEST(Install, APrefixInstallWorksWithTheDocumentedStep)
{
    CAlsaClients clients;
    const std::filesystem::path prefix = clients.Folder() / "prefix";
    CLIENT_RUN run = InstallBuild(prefix);
    ASSERT_EQ(run.nExit, 0) << Describe(run);
    const std::filesystem::path plugin = prefix / AUDCAP_INSTALL_LIBDIR / "alsa-lib" / "libasound_module_pcm_audcap.so";
    const std::filesystem::path snippet = prefix / "etc" / "alsa" / "conf.d" / "60-audcap.conf";
    ASSERT_TRUE(std::filesystem::exists(plugin)) << Describe(run);
    std::ifstream file(snippet);
    std::stringstream text;
    text << file.rdbuf();
    EXPECT_NE(text.str().find("lib \"" + plugin.string() + "\""), std::string::npos) << text.str();
    // PipeWire's fragment, for the user to link into ~/.config/pipewire/pipewire.conf.d.
    EXPECT_TRUE(std::filesystem::exists(prefix / "share" / "pipewire" / "pipewire.conf.d" / "60-audcap.conf"));

    {
        std::ofstream asoundrc(clients.Folder() / "home" / ".asoundrc");
        asoundrc << "<" << snippet.string() << ">\n";
    }
    clients.SetEnv("ALSA_CONFIG_PATH", nullptr);
    run = clients.Run({"arecord", "-q", "-D", "audcap:QUIET=1", "-c", "16", "-d", "1", "installed.wav"});
    ASSERT_EQ(run.nExit, 0) << Describe(run);
    EXPECT_EQ(ReadSoundFile(clients.File("installed.wav")).llFrames, 8000);
}

}  // namespace
