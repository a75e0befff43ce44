// A driver that accepts every request and returns nothing, for tests that need a device under a
// name and not what it answers.
#pragma once

#include <cstdint>

#include "audcap/device.h"

namespace audcap_test {

class CNullDriver : public audcap::DeviceDriver {
public:
    bool Control(std::uint32_t, const void*, std::uint32_t, void*, std::uint32_t, std::uint32_t* returned) override
    {
        *returned = 0;
        return true;
    }
};

}  // namespace audcap_test
