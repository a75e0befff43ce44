// What an owner of the simulated driver plugs in to give its records audio of their own in
// place of the test pattern (the virtual card's signal).
#pragma once

#include <cstdint>

#include "audcap/audcap.h"

class CGhostAudioSource {
public:
    CGhostAudioSource() = default;
    CGhostAudioSource(const CGhostAudioSource&) = delete;
    CGhostAudioSource& operator=(const CGhostAudioSource&) = delete;

    // Sets pBuffer and dwBytes of a record being generated for its dwBoard and dwChannel. Called
    // for every record in the order they are generated, those a full ring then drops included,
    // under the simulated driver's lock, on its worker or on the thread that called Tick. Must
    // not block, allocate or take a lock that is held around the simulated driver's calls.
    virtual void FillRecord(DRIVER_AUDIO_DATA* pRecord) = 0;
    // The intervals of qwRecords records of the channel passed without records (the simulated
    // driver skipped them after a long stall): audio that runs on the card's time moves past
    // them, as if the records had been made and lost. Same conditions as FillRecord; the
    // default keeps no time.
    virtual void SkipRecords(std::uint32_t dwBoard, std::uint32_t dwChannel, std::uint64_t qwRecords)
    {
        static_cast<void>(dwBoard);
        static_cast<void>(dwChannel);
        static_cast<void>(qwRecords);
    }

protected:
    ~CGhostAudioSource() = default;
};
