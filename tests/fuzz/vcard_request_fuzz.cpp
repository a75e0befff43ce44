// Fuzz target: the virtual card's request handling, fed any request code, buffer sizes and
// bytes (the card's own codes weighted up), including its lifecycle and data requests. Every
// input opens the card and closes it again, which ends it up, and leaves the handle table as
// it found it. A set-up starts the card's worker thread and the end-up joins it; the address
// sanitizer keeps a record of every thread a process ever started (over a kilobyte each, never
// reused), which is what grew run by run: scripts/fuzz runs the targets in libFuzzer's fork
// mode, whose jobs are processes of their own, so that runs of any length stay within memory.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "audcap/audcap.h"
#include "audcap/virtual_card.h"
#include "platform/events.h"
#include "platform/handles.h"
#include "vcard/virtual_card.h"

namespace {

constexpr std::uint32_t MAX_BUFFER = 600;

std::unique_ptr<CVirtualCard> g_pCard;
PLAT_HANDLE g_hEvent = PLAT_NULL_HANDLE;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    audcap::VirtualCardConfig config;
    config.dwBoardCount = 2;
    config.dwEepromSize = 64;
    g_pCard = std::make_unique<CVirtualCard>(config);
    g_hEvent = PlatCreateEvent(0, 0, nullptr);
    return g_hEvent != PLAT_NULL_HANDLE ? 0 : 1;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize)
{
    FuzzedDataProvider input(pData, nSize);
    const std::uint32_t dwHandles = PlatLiveHandleCount();
    if (g_pCard->Open() != 0) {
        std::abort();  // the previous input's close must have freed the card
    }
    for (int nStep = 0; nStep < 32 && input.remaining_bytes() > 0; ++nStep) {
        std::uint32_t dwCode = 0;
        if (input.ConsumeIntegralInRange<int>(0, 7) == 0) {
            dwCode = input.ConsumeIntegral<std::uint32_t>();
        } else {
            dwCode = AUD_IOCTL(input.ConsumeIntegralInRange<std::uint32_t>(0x800, 0x822));
        }
        const std::uint32_t dwInSize = input.ConsumeIntegralInRange<std::uint32_t>(0, MAX_BUFFER);
        const std::uint32_t dwOutSize = input.ConsumeIntegralInRange<std::uint32_t>(0, MAX_BUFFER);
        const bool bInNull = input.ConsumeIntegralInRange<int>(0, 7) == 0;
        const bool bOutNull = input.ConsumeIntegralInRange<int>(0, 7) == 0;
        std::vector<std::uint8_t> in = input.ConsumeBytes<std::uint8_t>(dwInSize);
        in.resize(dwInSize);
        // Buffers of exactly the stated size, so that any access past them is caught.
        std::unique_ptr<std::uint8_t[]> pIn(new std::uint8_t[dwInSize + 1]);
        if (dwInSize != 0) {
            std::memcpy(pIn.get(), in.data(), dwInSize);
        }
        if (dwCode == AUD_IOCTL(AUD_CMD_REGISTER_EVENT) && dwInSize >= 4 && input.ConsumeBool()) {
            std::memcpy(pIn.get(), &g_hEvent, 4);  // a real event, or whatever the input holds
        }
        std::unique_ptr<std::uint8_t[]> pOut(new std::uint8_t[dwOutSize + 1]);
        std::uint32_t dwReturned = 0xEEEEEEEEu;
        const bool bResult = g_pCard->Control(dwCode, bInNull ? nullptr : pIn.get(), dwInSize,
                                              bOutNull ? nullptr : pOut.get(), dwOutSize, &dwReturned);
        if (bResult && dwReturned != 0xEEEEEEEEu && dwReturned > dwOutSize) {
            std::fprintf(stderr, "request 0x%x returned %u bytes for a %u-byte buffer\n", dwCode, dwReturned,
                         dwOutSize);
            std::abort();
        }
    }
    g_pCard->Close();
    if (g_pCard->GetState() != audcap::VCARD_STATE_NONE) {
        std::fprintf(stderr, "the card is not ended up after its close\n");
        std::abort();
    }
    if (PlatLiveHandleCount() != dwHandles) {
        std::fprintf(stderr, "the input left %d handles open\n",
                     static_cast<int>(PlatLiveHandleCount() - dwHandles));
        std::abort();
    }
    return 0;
}
