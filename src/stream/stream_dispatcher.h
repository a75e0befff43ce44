// The process's one receiver of the card's blocks: the capture callback and the event method's
// collector hand every block here, and it goes to the assembler of the stream that owns the
// block's channel. Streams come and go while blocks flow: a route is published atomically per
// channel, and a stream taking its routes away waits until the capture path is out of any
// delivery that may still have seen them, so that its assembler is the closer's alone after.
//
// Why that is enough (all on sequentially consistent atomics): the capture path marks itself
// inside (m_dwSequence odd) before it loads a route and outside (even) after its delivery.
// Withdraw clears the routes, then reads the sequence. A delivery that loaded a route before
// the clear marked itself inside before that load, so Withdraw reads its odd value, or a later
// one: it waits while the value it read stands, and the capture path's next mark (its leaving)
// releases it, with the delivery's writes visible. A delivery that loads after the clear finds
// no route. One capture thread at a time (the card's capture worker or the collector), as
// there is one method per card; the deliveries take no lock and allocate nothing.
#pragma once

#include <atomic>
#include <cstdint>

#include "audcap/audcap.h"
#include "stream/stream_assembler.h"

class CStreamDispatcher {
public:
    static constexpr std::uint32_t ROUTES = AUD_BOARDS_MAX * AUD_CHANNELS_PER_BOARD;

    CStreamDispatcher() = default;
    CStreamDispatcher(const CStreamDispatcher&) = delete;
    CStreamDispatcher& operator=(const CStreamDispatcher&) = delete;

    // The channels of qwChannels (bit (board << 4) | channel) go to pAssembler from now on.
    // The caller keeps the channels of different streams apart.
    void Route(std::uint64_t qwChannels, CStreamAssembler* pAssembler);
    // The channels of qwChannels go nowhere; on return no delivery to what they went to is in
    // progress or to come. Never on the capture path.
    void Withdraw(std::uint64_t qwChannels);

    // The capture path: one block (dwChannelId (board << 4) | channel), and, for the event
    // method, whether the driver's chain ends with it (every routed assembler is told).
    void Deliver(std::uint32_t dwChannelId, std::int64_t llStamp, const void* pData, std::uint32_t dwBytes,
                 bool bEndOfChain);

    // The callback of the callback method; pUserData is the dispatcher.
    static std::int32_t AUDCAP_STDCALL OnCapture(std::uint32_t dwChannelId, AUDIO_CAPTURE_INFO* pInfo,
                                                 void* pUserData);

private:
    std::atomic<CStreamAssembler*> m_apRoutes[ROUTES] = {};
    std::atomic<std::uint32_t> m_dwSequence{0};  // odd while the capture path delivers
};
