// What a capture asks of the card: which channels, in which order, in which format. Resolves
// "all" from what the system reports, checks that every channel exists and that the channels
// share one format (a stream, and so every file of a capture, has one), sets the gain, and
// gives the stream's configuration. Runs on the set-up library before the stream opens.
#pragma once

#include <cstdint>
#include <ostream>
#include <vector>

#include "audcap/stream.h"
#include "frame_sink.h"
#include "options.h"

class CDeviceChoice;

class CCapturePlan {
public:
    CCapturePlan(const CAPTURE_OPTIONS& options, std::ostream& err);

    // False after reporting why.
    bool Prepare(const CDeviceChoice& device);

    // In frame order: the boards in order, each with its channels in order.
    const std::vector<CAPTURE_CHANNEL>& Channels() const { return m_vecChannels; }
    // The configuration for AudcapStreamOpen; it points into the plan.
    const AUDCAP_STREAM_CONFIG& StreamConfig() const { return m_Config; }

private:
    bool ResolveBoards(const CDeviceChoice& device, std::vector<std::uint32_t>& vecBoards);
    bool AddBoardChannels(std::uint32_t dwBoard);
    bool CheckOneFormat();
    bool SetGain();
    bool ReadInterval(std::uint32_t dwBoard, std::uint32_t& dwInterval);

    const CAPTURE_OPTIONS& m_Options;
    std::ostream& m_Err;
    std::vector<CAPTURE_CHANNEL> m_vecChannels;
    std::vector<CAPTURE_FORMAT> m_vecCurrent;  // per channel, the format it is set to now
    AUDCAP_STREAM_CONFIG m_Config;
};
