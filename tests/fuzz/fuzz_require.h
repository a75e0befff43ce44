// What a fuzz target holds of every result: a broken promise aborts, so that libFuzzer keeps
// the input that broke it.
#pragma once

#include <cstdlib>

namespace audcap_fuzz {

inline void Require(bool bHolds)
{
    if (!bHolds) {
        std::abort();
    }
}

}  // namespace audcap_fuzz
