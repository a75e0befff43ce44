// Which card the device's PCMs of one process capture from: a board when the library opens
// one, otherwise the built-in virtual card, installed under the device name the library
// searches first. The card and the virtual card live in the client's process; the choice is
// made by the first PCM and shared, counted, by every PCM open at the same time, and the last
// one to close removes a virtual card it installed.
#pragma once

#include <cstdint>
#include <string>

#include "plugin_args.h"

class CCardChoice {
public:
    // Adds a user of the card, choosing it when there is none yet; dwBoardCount receives the
    // boards the card has. False with the reason in strError (nothing is then held).
    static bool Acquire(const PluginArgs& args, std::uint32_t& dwBoardCount, std::string& strError);

    // Drops a user added by Acquire.
    static void Release();

    // At the process's exit, once no stream is open: removes the virtual card while the
    // library still stands; later calls touch the library no more and Acquire refuses.
    static void EndProcess();
};
