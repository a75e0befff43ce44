// What a capture asks of the boards: which channels, and their properties. Checks the
// choice against the system, sets the properties, reads back the format each channel will
// deliver (the WAV files are written in that format) and enables or disables the channels.
#pragma once

#include <cstdint>
#include <ostream>
#include <vector>

#include "capture_writer.h"
#include "channel_map.h"
#include "options.h"

class CDeviceChoice;

class CCapturePlan {
public:
    CCapturePlan(const CAPTURE_OPTIONS& options, std::ostream& err);

    // On a set-up device; false after reporting why.
    bool Prepare(const CDeviceChoice& device);
    bool EnableChannels();
    // Every channel that EnableChannels enabled; failures are reported and skipped.
    void DisableChannels();

    const std::vector<CAPTURE_CHANNEL>& Channels() const { return m_vecChannels; }
    const CChannelMap& Map() const { return m_Map; }
    // The notification interval in ms as the boards report it (0 when unknown).
    std::uint32_t IntervalMs() const { return m_dwInterval; }

private:
    bool SetProperties(std::uint32_t dwBoard, std::uint32_t dwChannel);
    bool ReadFormat(CAPTURE_CHANNEL& channel);

    const CAPTURE_OPTIONS& m_Options;
    std::ostream& m_Err;
    std::vector<CAPTURE_CHANNEL> m_vecChannels;
    CChannelMap m_Map;
    std::uint32_t m_dwInterval;
    std::size_t m_nEnabled;
};
