// GStreamer applications run as a user would, each test in a folder of its own (the ALSA
// tests' client runner): the registry kept in that folder, the build's plugin on
// GST_PLUGIN_PATH, and in place of the system's plugin folder one with only the system's
// elements the tests use, so that an audcapsrc installed on the machine cannot stand in for
// the build's.
#pragma once

#include <filesystem>
#include <string>

#include "alsa/alsa_client.h"

// The system's plugins (libgst<name>.so) the pipelines of the tests take elements from.
inline const char* const GST_SYSTEM_PLUGINS[] = {"coreelements", "audioconvert", "level", "wavenc", "multifile"};

inline void UseGstreamer(CAlsaClients& clients, const std::string& strPluginDir)
{
    const std::filesystem::path system = clients.Folder() / "gst-system";
    std::filesystem::create_directories(system);
    for (const char* pszName : GST_SYSTEM_PLUGINS) {
        const std::string strFile = std::string("libgst") + pszName + ".so";
        std::filesystem::create_symlink(std::filesystem::path(AUDCAP_GST_SYSTEM_PLUGIN_DIR) / strFile, system / strFile);
    }
    clients.SetEnv("GST_PLUGIN_SYSTEM_PATH_1_0", system.c_str());
    clients.SetEnv("GST_PLUGIN_PATH_1_0", strPluginDir.c_str());
    clients.SetEnv("GST_REGISTRY_1_0", (clients.Folder() / "registry.bin").c_str());
    for (const char* pszName : {"GST_PLUGIN_SYSTEM_PATH", "GST_PLUGIN_PATH", "GST_REGISTRY", "GST_DEBUG"}) {
        clients.SetEnv(pszName, nullptr);
    }
    // GStreamer's own allocations live to the process's end.
    clients.SetEnv("ASAN_OPTIONS", "detect_leaks=0");
#ifdef AUDCAP_TEST_THREAD_SANITIZER
    // GLib hands GStreamer's data between threads with futexes and atomics of its own, which the
    // sanitizer cannot see in uninstrumented code: it would report every hand-over as a race.
    clients.SetEnv("TSAN_OPTIONS", "report_bugs=0");
#endif
}
