// A second process for the process tests: its own virtual card (sequence stamps on), driven
// through the library by one command per line on stdin, one answer line each on stdout.
//   lock          take the system-wide I2C mutex and keep it    -> "locked"
//   capture N     set up, run, capture N records on 16 channels, stop, end up
//                 -> "captured D repeated R" (D delivered, R twice or out of order) or "failed STEP"
//   exit          end at once, holding whatever it holds
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>

#include "audcap/audcap.h"
#include "audcap/virtual_card.h"
#include "module/globals.h"
#include "platform/events.h"
#include "support/generous_bound.h"

namespace {

std::mutex g_Mutex;
std::condition_variable g_Changed;
std::uint64_t g_nDelivered = 0;
std::uint64_t g_nRepeated = 0;
std::uint64_t g_aqwNext[16] = {};

int32_t AUDCAP_STDCALL OnCapture(uint32_t dwChannelId, AUDIO_CAPTURE_INFO* pInfo, void*)
{
    std::lock_guard<std::mutex> lock(g_Mutex);
    std::uint64_t& qwNext = g_aqwNext[dwChannelId & 0xF];
    const auto qwStamp = static_cast<std::uint64_t>(pInfo->llTimeStamp);
    if (qwStamp < qwNext) {
        ++g_nRepeated;
    } else {
        qwNext = qwStamp + 1;
    }
    ++g_nDelivered;
    g_Changed.notify_all();
    return 1;
}

std::string Capture(std::uint64_t nRecords)
{
    if (!Aud3Setup()) {
        return "failed setup";
    }
    for (std::uint32_t c = 0; c < 16; ++c) {
        Aud3SetCaptureEnable(0, c, 1);
    }
    Aud3SetCallbackInterval(audcap::VCARD_INTERVAL_MAX);
    Aud3SetOnCallBacks(CMN5_CAPTURE_CALLBACK_ONCAPTURE, nullptr, &OnCapture, nullptr, nullptr);
    if (!Aud3Run()) {
        Aud3Endup();
        return "failed run";
    }
    const std::uint64_t nStart = g_nDelivered;
    for (std::uint64_t nGenerated = 0; nGenerated < nRecords;) {
        audcap::VCARD_DIRECT_BLOCK block = {audcap::VCARD_DIRECT_GENERATE, {0, 0, 0}, 0};
        Aud3Control(AUD_CMD_DIRECT, &block, sizeof(block), nullptr, 0, nullptr);
        nGenerated += 16;
        // One round at a time, so the card's ring never fills.
        std::unique_lock<std::mutex> lock(g_Mutex);
        g_Changed.wait_for(lock, audcap_test::GENEROUS, [&] { return g_nDelivered - nStart >= nGenerated; });
    }
    Aud3Stop();
    Aud3Endup();
    std::lock_guard<std::mutex> lock(g_Mutex);
    return "captured " + std::to_string(g_nDelivered - nStart) + " repeated " + std::to_string(g_nRepeated);
}

}  // namespace

int main()
{
    audcap::VirtualCardConfig config;
    config.bSequenceStamps = true;
    std::cout << (audcap::InstallVirtualCard(config) ? "ready" : "failed") << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line == "lock") {
            const std::uint32_t dwResult = g_I2cMutex.Wait(PLAT_INFINITE);
            std::cout << (dwResult == PLAT_WAIT_OBJECT_0 || dwResult == PLAT_WAIT_ABANDONED_0 ? "locked" : "failed")
                      << std::endl;
        } else if (line.rfind("capture ", 0) == 0) {
            std::cout << Capture(std::strtoull(line.c_str() + 8, nullptr, 10)) << std::endl;
        } else if (line == "exit") {
            std::_Exit(0);
        } else {
            std::cout << "unknown" << std::endl;
        }
    }
    std::_Exit(0);
}
