// The channels argument of audcap.Stream, turned into the stream's (board, channel) list.
#include "py_channels.h"

#include <string>

namespace py = pybind11;

namespace {

// A board or channel number: a Python int that fits the stream's field.
std::uint32_t Number(const py::handle& item, const char* pszWhat)
{
    if (!py::isinstance<py::int_>(item) || py::isinstance<py::bool_>(item)) {
        throw py::type_error(std::string("a ") + pszWhat + " is an int, not " +
                             py::str(py::type::handle_of(item).attr("__name__")).cast<std::string>() + " " +
                             py::repr(item).cast<std::string>());
    }
    const py::int_ value = py::reinterpret_borrow<py::int_>(item);
    if (value < py::int_(0) || value > py::int_(UINT32_MAX)) {
        throw py::value_error(std::string(pszWhat) + " " + py::repr(item).cast<std::string>() +
                              ": numbers start at 0");
    }
    return value.cast<std::uint32_t>();
}

std::vector<std::uint32_t> Boards(const py::handle& board)
{
    std::vector<std::uint32_t> vecBoards;
    if (py::isinstance<py::int_>(board)) {
        vecBoards.push_back(Number(board, "board"));
    } else if (py::isinstance<py::iterable>(board) && !py::isinstance<py::str>(board)) {
        for (const py::handle item : board) {
            vecBoards.push_back(Number(item, "board"));
        }
    } else {
        throw py::type_error("board is a board number or a list of them, not " + py::repr(board).cast<std::string>());
    }
    if (vecBoards.empty()) {
        throw py::value_error("board lists no board");
    }
    return vecBoards;
}

}  // namespace

std::vector<AUDCAP_STREAM_CHANNEL> PyStreamChannels(const py::handle& channels, const py::handle& board)
{
    const std::vector<std::uint32_t> vecBoards = Boards(board);
    std::vector<AUDCAP_STREAM_CHANNEL> vecChannels;
    if (channels.is_none()) {
        for (const std::uint32_t dwBoard : vecBoards) {
            for (std::uint32_t dwChannel = 0; dwChannel < AUD_CHANNELS_PER_BOARD; ++dwChannel) {
                vecChannels.push_back({dwBoard, dwChannel});
            }
        }
        return vecChannels;
    }
    if (!py::isinstance<py::iterable>(channels) || py::isinstance<py::str>(channels) ||
        py::isinstance<py::bytes>(channels)) {
        throw py::type_error("channels is a list of channel numbers or of (board, channel) pairs, not " +
                             py::repr(channels).cast<std::string>());
    }
    std::vector<std::uint32_t> vecNumbers;
    for (const py::handle item : channels) {
        if (py::isinstance<py::int_>(item)) {
            vecNumbers.push_back(Number(item, "channel"));
            continue;
        }
        const bool bPair = py::isinstance<py::sequence>(item) && !py::isinstance<py::str>(item) && py::len(item) == 2;
        if (!bPair) {
            throw py::type_error("channels lists channel numbers or (board, channel) pairs, not " +
                                 py::repr(item).cast<std::string>());
        }
        const py::sequence pair = py::reinterpret_borrow<py::sequence>(item);
        vecChannels.push_back({Number(pair[0], "board"), Number(pair[1], "channel")});
    }
    if (!vecNumbers.empty() && !vecChannels.empty()) {
        throw py::value_error("channels mixes channel numbers and (board, channel) pairs: list one kind");
    }
    // Numbers are taken on each listed board in turn, as the ALSA device does.
    for (const std::uint32_t dwBoard : vecBoards) {
        for (const std::uint32_t dwChannel : vecNumbers) {
            vecChannels.push_back({dwBoard, dwChannel});
        }
    }
    return vecChannels;
}
