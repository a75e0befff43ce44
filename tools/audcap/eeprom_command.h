// `audcap eeprom read|write`: 16 bytes of a board's user EEPROM at a byte address.
#pragma once

#include <ostream>

#include "options.h"

class CDeviceChoice;

class CEepromCommand {
public:
    // bQuiet: only errors on err.
    CEepromCommand(EToolCommand eCommand, const EEPROM_OPTIONS& options, bool bQuiet, std::ostream& out,
                   std::ostream& err);

    // Runs on a device that is set up; returns the tool's exit code. A read prints the bytes
    // as hex on out; a write reads the block back and compares.
    int Run(CDeviceChoice& device);

private:
    EToolCommand m_eCommand;
    const EEPROM_OPTIONS& m_Options;
    bool m_bQuiet;
    std::ostream& m_Out;
    std::ostream& m_Err;
};
