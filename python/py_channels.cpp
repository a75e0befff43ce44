// The channels argument of audcap.Stream, turned into the stream's (board, channel) list.
#include "py_channels.h"

#include <string>

#include "client/index_list.h"

namespace py = pybind11;

namespace {

// A board or channel number: a Python int that fits the stream's field.
std::uint32_t Number(const py::handle& item, const char* pszWhat)
{
    // bool is a subclass of int in Python, so without the second test True would pass as number 1.
    if (!py::isinstance<py::int_>(item) || py::isinstance<py::bool_>(item)) {
        throw py::type_error(std::string("a ") + pszWhat + " is an int, not " +
                             py::str(py::type::handle_of(item).attr("__name__")).cast<std::string>() + " " +
                             py::repr(item).cast<std::string>());
    }
    const py::int_ value = py::reinterpret_borrow<py::int_>(item);
    // Compared as Python ints, which have no upper bound, so both -1 and 2**32 are refused here
    // with a ValueError; after that the cast below can't fail or wrap.
    if (value < py::int_(0) || value > py::int_(UINT32_MAX)) {
        throw py::value_error(std::string(pszWhat) + " " + py::repr(item).cast<std::string>() +
                              ": numbers start at 0");
    }
    return value.cast<std::uint32_t>();
}

// The list grammar's text (client/index_list.h); bAll when it says "all".
INDEX_LIST ParsedList(const py::handle& text, std::uint32_t dwLimit, const char* pszWhat)
{
    INDEX_LIST list;
    std::string strError;
    if (!ParseIndexList(text.cast<std::string>(), dwLimit, pszWhat, list, strError)) {
        throw py::value_error(std::string(pszWhat) + "s " + py::repr(text).cast<std::string>() + ": " + strError);
    }
    return list;
}

// Text is tested before iterable, since a str is iterable too and would be split into characters.
// For a list, the order given is kept and repeats stay.
std::vector<std::uint32_t> Boards(const py::handle& board)
{
    std::vector<std::uint32_t> vecBoards;
    if (py::isinstance<py::str>(board)) {
        const INDEX_LIST list = ParsedList(board, AUD_BOARDS_MAX, "board");
        if (list.bAll) {
            // The stream learns the board count only as it opens the card.
            throw py::value_error("board 'all': list the boards (such as '0-1'), or the channels as (board, "
                                  "channel) pairs");
        }
        vecBoards = list.vecIndices;
    } else if (py::isinstance<py::int_>(board)) {
        // True and False also reach this branch and are refused by Number.
        vecBoards.push_back(Number(board, "board"));
    } else if (py::isinstance<py::iterable>(board) && !py::isinstance<py::bytes>(board)) {
        for (const py::handle item : board) {
            vecBoards.push_back(Number(item, "board"));
        }
    } else {
        throw py::type_error("board is a board number, a list of them or their text ('0-1'), not " +
                             py::repr(board).cast<std::string>());
    }
    if (vecBoards.empty()) {
        throw py::value_error("board lists no board");
    }
    return vecBoards;
}

}  // namespace

// Must run with the GIL held, as it handles Python objects throughout. None or "all" means each
// channel of the listed boards; an empty list stays empty and yields no channels, rather than all
// of them.
std::vector<AUDCAP_STREAM_CHANNEL> PyStreamChannels(const py::handle& channels, const py::handle& board)
{
    // board is checked even when channels holds pairs and its value then goes unused, so a bad
    // board is refused either way.
    const std::vector<std::uint32_t> vecBoards = Boards(board);
    std::vector<std::uint32_t> vecNumbers;  // channel numbers, taken on each listed board
    std::vector<AUDCAP_STREAM_CHANNEL> vecPairs;
    bool bAll = channels.is_none();
    if (py::isinstance<py::str>(channels)) {
        const INDEX_LIST list = ParsedList(channels, AUD_CHANNELS_PER_BOARD, "channel");
        bAll = list.bAll;
        vecNumbers = list.vecIndices;
    } else if (!bAll) {
        if (!py::isinstance<py::iterable>(channels) || py::isinstance<py::bytes>(channels)) {
            throw py::type_error("channels is a list of channel numbers or of (board, channel) pairs, or their "
                                 "text ('0-3,8', 'all'), not " +
                                 py::repr(channels).cast<std::string>());
        }
        for (const py::handle item : channels) {
            if (py::isinstance<py::int_>(item)) {
                vecNumbers.push_back(Number(item, "channel"));
                continue;
            }
            // A str of two characters is a sequence of length 2 as well, so it is ruled out by
            // type; the length is asked last, once the item is known to be a sequence.
            const bool bPair =
                py::isinstance<py::sequence>(item) && !py::isinstance<py::str>(item) && py::len(item) == 2;
            if (!bPair) {
                throw py::type_error("channels lists channel numbers or (board, channel) pairs, not " +
                                     py::repr(item).cast<std::string>());
            }
            const py::sequence pair = py::reinterpret_borrow<py::sequence>(item);
            vecPairs.push_back({Number(pair[0], "board"), Number(pair[1], "channel")});
        }
        // The two kinds are gathered apart, so after this test at most one vector holds anything.
        // [0, (1, 2)] is refused: channel 0 would go to the listed boards, but (1, 2) to board 1.
        if (!vecNumbers.empty() && !vecPairs.empty()) {
            throw py::value_error("channels mixes channel numbers and (board, channel) pairs: list one kind");
        }
    }
    // Pairs name their own boards and go out in the caller's order, repeats included.
    if (!vecPairs.empty()) {
        return vecPairs;
    }
    if (bAll) {
        for (std::uint32_t dwChannel = 0; dwChannel < AUD_CHANNELS_PER_BOARD; ++dwChannel) {
            vecNumbers.push_back(dwChannel);
        }
    }
    // Board after board, each with the channels in the order listed, as the ALSA device takes them.
    std::vector<AUDCAP_STREAM_CHANNEL> vecChannels;
    // Boards 0 and 1 with channels 2 and 0 give (0, 2), (0, 0), (1, 2), (1, 0).
    for (const std::uint32_t dwBoard : vecBoards) {
        for (const std::uint32_t dwChannel : vecNumbers) {
            vecChannels.push_back({dwBoard, dwChannel});
        }
    }
    return vecChannels;
}
