// Fuzz target: the ALSA device's arguments, as the fields of a pcm definition come from
// alsa-lib (any name, a text or none, a boolean or none, in any number and order), then the
// frame's channels they make on a card of one to four boards. A frame never holds a channel
// twice nor one the card lacks; every refusal says why.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/fuzz_require.h"
#include "plugin_args.h"

namespace {

using audcap_fuzz::Require;

constexpr int FIELDS_MAX = 8;
const char* const FIELD_NAMES[] = {"BOARD", "CHANNELS", "VIRTUAL", "VIRTUAL_BOARDS", "QUIET", "VERBOSE", "EXACT"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize)
{
    FuzzedDataProvider input(pData, nSize);
    PluginArgs args;
    const int nFields = input.ConsumeIntegralInRange<int>(0, FIELDS_MAX);
    for (int i = 0; i < nFields; ++i) {
        PLUGIN_FIELD field;
        const std::size_t nName = input.ConsumeIntegralInRange<std::size_t>(0, std::size(FIELD_NAMES));
        field.strId = nName < std::size(FIELD_NAMES) ? FIELD_NAMES[nName] : input.ConsumeRandomLengthString(16);
        field.bText = input.ConsumeBool();
        field.strText = field.bText ? input.ConsumeRandomLengthString(64) : std::string();
        field.nBool = input.ConsumeIntegralInRange<int>(-1, 1);
        std::string strError;
        if (!PluginApplyField(field, args, strError)) {
            Require(!strError.empty());
            return 0;  // the device refuses the definition
        }
        Require(strError.empty());
    }
    Require(args.dwVirtualBoards <= AUD_BOARDS_MAX);
    for (std::uint32_t dwBoardCount = 1; dwBoardCount <= AUD_BOARDS_MAX; ++dwBoardCount) {
        std::vector<AUDCAP_STREAM_CHANNEL> vecChannels;
        std::string strError;
        if (!PluginResolveChannels(args, dwBoardCount, vecChannels, strError)) {
            Require(!strError.empty());
            continue;
        }
        Require(!vecChannels.empty() && vecChannels.size() <= AUDCAP_STREAM_CHANNELS_MAX);
        std::set<std::pair<std::uint32_t, std::uint32_t>> setSeen;
        for (const AUDCAP_STREAM_CHANNEL& channel : vecChannels) {
            Require(channel.dwBoard < dwBoardCount && channel.dwChannel < AUD_CHANNELS_PER_BOARD);
            Require(setSeen.emplace(channel.dwBoard, channel.dwChannel).second);
        }
    }
    return 0;
}
