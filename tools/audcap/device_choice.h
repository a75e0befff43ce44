// Which card the tool drives: the toolkit's choice, a board when one opens, otherwise the
// built-in virtual card. Holds the library set up for one command and ends it up, and lets go
// of the card (which removes a virtual card the choice installed), when the command is done. A capture ends the library up early and keeps the card:
// the stream sets the card up itself.
#pragma once

#include <cstdint>
#include <ostream>

#include "audcap/audcap.h"

struct DEVICE_REQUEST {
    bool bForceVirtual;
    std::uint32_t dwVirtualBoards;  // boards of the virtual card, 1-4 (0: the toolkit's default)
    bool bQuiet;                    // no announcement of the choice
};

class CDeviceChoice {
public:
    explicit CDeviceChoice(std::ostream& err);
    ~CDeviceChoice();
    CDeviceChoice(const CDeviceChoice&) = delete;
    CDeviceChoice& operator=(const CDeviceChoice&) = delete;

    // Sets the library up on a board, or on the virtual card when no board opens or when it is
    // forced; announces the choice in one line and reads the system information. False after
    // reporting why.
    bool Open(const DEVICE_REQUEST& request);

    // Ends the library up (which closes the device); a virtual card stays installed until the
    // choice goes. False after reporting why.
    bool Close();

    bool IsVirtual() const { return m_bVirtual; }
    const AUD3_SYSTEM_INFO& SystemInfo() const { return m_SystemInfo; }
    // Boards the system reports, at most AUD_BOARDS_MAX.
    std::uint32_t BoardCount() const;

private:
    bool ReadSystemInfo();

    std::ostream& m_Err;
    bool m_bVirtual;
    bool m_bHeld;  // a user of the toolkit's card choice
    bool m_bSetUp;
    AUD3_SYSTEM_INFO m_SystemInfo;
};
