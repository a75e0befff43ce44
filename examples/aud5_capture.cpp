// Capture with the Aud5 functions: read the board information, set up, choose a 10 ms
// notification period, enable channel 0 of board 0, register the Aud5 callbacks, run until
// five buffers have arrived, stop and end up.
#include <cstdio>

#include "audcap/audcap.h"
#include "audcap/virtual_card.h"
#include "example_support.h"

namespace {

int32_t AUDCAP_STDCALL OnStart(void*) { return 1; }

int32_t AUDCAP_STDCALL OnCapture(AUD5_EVENT_DATA* pData, void*)
{
    // dwDataStatus: 1 normal data, 2 notice, 3 channel restarted.
    std::printf("board %u channel %u: %u bytes, data status %u\n", pData->dwBoard, pData->dwChannel, pData->dwBytes,
                pData->dwDataStatus);
    // Wakes main, which sleeps in ExampleWaitBuffers until the fifth call of this callback.
    ExampleCountBuffer();
    return 1;
}

int32_t AUDCAP_STDCALL OnStop(void*) { return 1; }

// Passes success through as true, so calls chain with && and the chain stops at the first failure,
// whose records are printed here.
bool Check(int32_t nResult, const char* pszCall)
{
    if (nResult != 0) {
        return true;
    }
    std::fprintf(stderr, "%s failed\n", pszCall);
    AUD5_ERROR_INFO info;
    // Each call overwrites info with another record; the loop ends when the call returns 0 or
    // hands back ERR_NO_MORE_ERRORS. The %.128s stops after 128 characters even where no
    // terminator is met.
    while (Aud5GetLastErrorCode(&info) && info.dwCode != ERR_NO_MORE_ERRORS) {
        std::fprintf(stderr, "  0x%08X %.128s\n", info.dwCode, info.szMessage);
    }
    return false;
}

}  // namespace

int main()
{
    if (!AudcapVcardInstall(nullptr, nullptr)) {
        std::fprintf(stderr, "the virtual card could not be installed\n");
        return 1;
    }
    AUD5_SYSTEM_INFO system{};
    AUD5_BOARD_INFO board{};
    const AUD5_BOARD_INFO_DESC desc = {0, 1, {0, 0}};
    bool bOk = Check(Aud5GetSystemInfo(&system), "Aud5GetSystemInfo") &&
               Check(Aud5GetBoardInfo(0, &desc, &board), "Aud5GetBoardInfo");
    if (bOk) {
        std::printf("%u board(s); board 0 has OEM id 0x%X\n", system.dwBoardCount, board.dwOemId);
    }
    // Callbacks and channel are in place before Aud5Run; a failure in the board queries above
    // skips the whole chain.
    bOk = bOk && Check(Aud5Setup(), "Aud5Setup") && Check(Aud5SetNotificationPeriod(0, 10), "Aud5SetNotificationPeriod") &&
          Check(Aud5ChannelEnable(0, 0, 1), "Aud5ChannelEnable") &&
          Check(Aud5SetCallback(CMN5_CAPTURE_CALLBACK_ONCAPTURE, OnStart, OnCapture, OnStop, nullptr),
                "Aud5SetCallback") &&
          Check(Aud5Run(), "Aud5Run");
    // Gives up after 20000 ms, so a card that delivers nothing cannot hang the example.
    if (bOk && !ExampleWaitBuffers(5, 20000)) {
        std::fprintf(stderr, "no audio arrived\n");
        bOk = false;
    }
    // Check stands left of && so that stop and end up run even after an earlier failure, while bOk
    // stays false once it is false.
    bOk = Check(Aud5Stop(), "Aud5Stop") && bOk;
    bOk = Check(Aud5Endup(), "Aud5Endup") && bOk;
    AudcapVcardUninstall(nullptr);
    // Can exceed five, since buffers go on being counted until the capture stops.
    std::printf("%u buffers captured\n", ExampleBufferCount());
    return bOk ? 0 : 1;
}
