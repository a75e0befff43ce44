// Which card the clients of one process capture from: a board when the library opens one,
// otherwise the built-in virtual card, installed under the device name the library searches
// first. The choice is made by the first user and shared, counted, by every user at the same
// time (the tool's command, the ALSA device's PCMs, the streams of a process); the last one to
// leave removes a virtual card the choice installed. Each library that links the toolkit holds
// a choice of its own: a user of another one finds that virtual card as a card the library
// opens.
#pragma once

#include <cstdint>
#include <string>

#include "client/error_records.h"

enum class ECardWanted {
    Any,      // a board when the library opens one, else the virtual card
    Virtual,  // the virtual card, even with boards present
};

struct CARD_REQUEST {
    ECardWanted eWanted = ECardWanted::Any;
    std::uint32_t dwVirtualBoards = 0;  // 1 to AUD_BOARDS_MAX; 0 for $AUDCAP_VIRTUAL_BOARDS, else 1
};

// What a user holds once admitted.
struct CARD_HELD {
    std::uint32_t dwBoardCount = 0;  // 1 to AUD_BOARDS_MAX
    bool bVirtual = false;           // the virtual card this choice installed
    bool bStandIn = false;           // ... because no board opened (not because it was asked for)
    bool bChosen = false;            // this user made the choice (the first one in)
};

struct CARD_REFUSAL {
    std::string strCall;     // the library call that failed, with its records; empty for other reasons
    CErrorRecords Records;
    std::string strText;     // the whole reason in one line
};

class CCardChoice {
public:
    // Adds a user of the card, choosing it when there is none yet. The library is left ended
    // up. False with the reason in refusal (nothing is then held): a request the choice made
    // already cannot serve, a bad $AUDCAP_VIRTUAL_BOARDS, a board that refuses the set-up.
    static bool Acquire(const CARD_REQUEST& request, CARD_HELD& held, CARD_REFUSAL& refusal);

    // Drops a user added by Acquire.
    static void Release();

    // At the process's exit, once no user captures: removes the virtual card while the library
    // still stands; later calls touch the library no more and Acquire refuses.
    static void EndProcess();
};
