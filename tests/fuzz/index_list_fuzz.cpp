// Fuzz target: the clients' board and channel list grammar and the virtual card's settings, on
// any text and any limit. An accepted list is "all" or distinct numbers below the limit, and
// reads back the same when written out again; a refusal always says why.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>
#include <vector>

#include "audcap/audcap.h"
#include "client/index_list.h"
#include "fuzz/fuzz_require.h"

using audcap_fuzz::Require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize)
{
    FuzzedDataProvider input(pData, nSize);
    const std::uint32_t dwLimit = input.ConsumeIntegralInRange<std::uint32_t>(1, 64);
    const std::string strText = input.ConsumeRemainingBytesAsString();

    INDEX_LIST list{false, {7}};
    std::string strError;
    if (ParseIndexList(strText, dwLimit, "channel", list, strError)) {
        Require(strError.empty());
        if (list.bAll) {
            Require(list.vecIndices.empty());
        } else {
            Require(!list.vecIndices.empty());
            std::vector<bool> vecSeen(dwLimit, false);
            std::string strWritten;
            for (const std::uint32_t dwIndex : list.vecIndices) {
                Require(dwIndex < dwLimit && !vecSeen[dwIndex]);
                vecSeen[dwIndex] = true;
                strWritten += (strWritten.empty() ? "" : ",") + std::to_string(dwIndex);
            }
            INDEX_LIST again;
            Require(ParseIndexList(strWritten, dwLimit, "channel", again, strError));
            Require(!again.bAll && again.vecIndices == list.vecIndices);
        }
    } else {
        Require(!strError.empty());
        Require(!list.bAll && list.vecIndices == std::vector<std::uint32_t>{7});  // left as it was
    }

    std::uint32_t dwBoards = 0;
    strError.clear();
    if (ParseVirtualBoards(strText, dwBoards, strError)) {
        Require(dwBoards >= 1 && dwBoards <= AUD_BOARDS_MAX);
    } else {
        Require(!strError.empty() && dwBoards == 0);
    }
    std::int32_t nValue = 0;
    strError.clear();
    if (ParseWholeNumber(strText, -10000, 10000, nValue, strError)) {
        Require(nValue >= -10000 && nValue <= 10000);
    } else {
        Require(!strError.empty() && nValue == 0);
    }
    return 0;
}
