// The installed source: a prefix install puts the plugin under the prefix, where GStreamer
// finds it through GST_PLUGIN_PATH (the README's step), with the libraries it needs.
#include <gtest/gtest.h>

#include <filesystem>

#include "alsa/sound_file.h"
#include "gst_clients.h"

namespace {

TEST(Install, APrefixInstallIsFoundThroughGstPluginPath)
{
    CAlsaClients clients;
    const std::filesystem::path prefix = clients.Folder() / "prefix";
    CLIENT_RUN run = InstallBuild(prefix);
    ASSERT_EQ(run.nExit, 0) << Describe(run);
    const std::filesystem::path folder = prefix / AUDCAP_INSTALL_LIBDIR / "gstreamer-1.0";
    ASSERT_TRUE(std::filesystem::exists(folder / "libgstaudcap.so")) << Describe(run);

    UseGstreamer(clients, folder.string());
    run = clients.Run({"gst-inspect-1.0", "audcapsrc"});
    ASSERT_EQ(run.nExit, 0) << Describe(run);
    EXPECT_NE(run.strOut.find((folder / "libgstaudcap.so").string()), std::string::npos) << run.strOut;
    run = clients.Run({"gst-launch-1.0", "-q", "audcapsrc", "channels=0-1", "num-buffers=20", "!", "wavenc", "!",
                       "filesink", "location=installed.wav"});
    ASSERT_EQ(run.nExit, 0) << Describe(run);
    EXPECT_EQ(ReadSoundFile(clients.File("installed.wav")).nChannels, 2);
}

}  // namespace
