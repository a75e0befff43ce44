// Fuzz target: the tool's file name patterns, parsed from any text and expanded with any
// board, channel, time and segment. A refusal says why; an accepted pattern expands to a name,
// the same for every value of a field it does not use.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>

#include "fuzz/fuzz_require.h"
#include "name_pattern.h"

using audcap_fuzz::Require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize)
{
    FuzzedDataProvider input(pData, nSize);
    const std::uint32_t dwBoard = input.ConsumeIntegral<std::uint32_t>();
    const std::uint32_t dwChannel = input.ConsumeIntegral<std::uint32_t>();
    const std::int64_t llStartNs = input.ConsumeIntegral<std::int64_t>();
    const std::uint64_t qwSegment = input.ConsumeIntegral<std::uint64_t>();
    const std::string strPattern = input.ConsumeRemainingBytesAsString();

    CNamePattern pattern;
    std::string strError;
    if (!pattern.Parse(strPattern, strError)) {
        Require(!strError.empty());
        return 0;
    }
    const std::string strName = pattern.Expand(dwBoard, dwChannel, llStartNs, qwSegment);
    Require(!strName.empty());
    // A field the pattern does not use changes nothing.
    const std::string strOther =
        pattern.Expand(pattern.Uses(CNamePattern::FIELD_BOARD) ? dwBoard : dwBoard + 1,
                       pattern.Uses(CNamePattern::FIELD_CHANNEL) ? dwChannel : dwChannel + 1,
                       pattern.Uses(CNamePattern::FIELD_START) ? llStartNs : llStartNs / 2,
                       pattern.Uses(CNamePattern::FIELD_SEGMENT) ? qwSegment : qwSegment + 1);
    Require(strOther == strName);
    return 0;
}
