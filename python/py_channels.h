// The channels argument of audcap.Stream: what a Python caller may list (channel numbers on
// the chosen boards, (board, channel) pairs, or the clients' list grammar, "0-3,8" or "all")
// turned into the stream's (board, channel) list, in the order given.
#pragma once

#include <pybind11/pybind11.h>

#include <vector>

#include "audcap/stream.h"

// channels: None or "all" (every channel of each board), channel numbers (a list or the
// grammar's text), or (board, channel) pairs; board: a board number or several (a list or the
// grammar's text), for channels given by number. Raises TypeError or
// ValueError, naming the value and the rule, for a list it cannot take; the stream checks the
// numbers against the card.
std::vector<AUDCAP_STREAM_CHANNEL> PyStreamChannels(const pybind11::handle& channels, const pybind11::handle& board);
