// `audcap info`: system and board information, the current properties of every channel and,
// on request, the user EEPROM, as text or as JSON.
#pragma once

#include <ostream>

#include "options.h"

class CDeviceChoice;

class CInfoCommand {
public:
    CInfoCommand(const INFO_OPTIONS& options, std::ostream& out, std::ostream& err);

    // Runs on a device that is set up; returns the tool's exit code.
    int Run(CDeviceChoice& device);

private:
    const INFO_OPTIONS& m_Options;
    std::ostream& m_Out;
    std::ostream& m_Err;
};
