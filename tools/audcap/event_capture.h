// The event method: the tool waits on the library's data event itself and collects the
// waiting blocks on its own thread, writing each one before it asks for the next.
#pragma once

#include <chrono>
#include <cstdint>
#include <ostream>

#include "capture_writer.h"
#include "channel_map.h"

class CEventCapture {
public:
    CEventCapture(CCaptureWriter& writer, const CChannelMap& map);

    // Chooses the event method and fetches the data event (after set-up, before run). False
    // after reporting why.
    bool Start(std::ostream& err);

    // Waits up to the time given for the data event, then collects every block that waits.
    // False when the event cannot be waited on.
    bool Pump(std::chrono::milliseconds wait);

private:
    void Collect();

    CCaptureWriter& m_Writer;
    const CChannelMap& m_Map;
    std::uint32_t m_hDataEvent;
};
