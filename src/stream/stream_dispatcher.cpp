// The block router shared by the streams of a process.
#include "stream/stream_dispatcher.h"

// Takes only bits below ROUTES and stores the routes one by one, so a delivery running meanwhile
// may find some of the stream's channels routed and others not yet.
void CStreamDispatcher::Route(std::uint64_t qwChannels, CStreamAssembler* pAssembler)
{
    for (std::uint32_t i = 0; i < ROUTES; ++i) {
        if ((qwChannels >> i) & 1u) {
            m_apRoutes[i].store(pAssembler, std::memory_order_seq_cst);
        }
    }
}

void CStreamDispatcher::Withdraw(std::uint64_t qwChannels)
{
    for (std::uint32_t i = 0; i < ROUTES; ++i) {
        if ((qwChannels >> i) & 1u) {
            m_apRoutes[i].store(nullptr, std::memory_order_seq_cst);
        }
    }
    // One wait is enough, without a loop: if 7 was read, any other value means that delivery has
    // left, and a later odd one belongs to a delivery begun after the routes were cleared. On the
    // capture path this would wait for its own mark to change.
    const std::uint32_t dwSeen = m_dwSequence.load(std::memory_order_seq_cst);
    if ((dwSeen & 1u) != 0) {
        // Woken by the capture path's leaving; a spurious wake-up finds the value unchanged.
        m_dwSequence.wait(dwSeen, std::memory_order_seq_cst);
    }
}

void CStreamDispatcher::Deliver(std::uint32_t dwChannelId, std::int64_t llStamp, const void* pData,
                                std::uint32_t dwBytes, bool bEndOfChain)
{
    m_dwSequence.fetch_add(1, std::memory_order_seq_cst);
    // An id out of range, such as the ROUTES the collector passes for an unknown channel, drops
    // the block but still lets the chain's end be told below.
    if (dwChannelId < ROUTES) {
        if (CStreamAssembler* pAssembler = m_apRoutes[dwChannelId].load(std::memory_order_seq_cst)) {
            pAssembler->Deliver(dwChannelId, llStamp, pData, dwBytes);
        }
    }
    // Still inside the odd mark, so an assembler loaded here cannot be withdrawn under the call.
    if (bEndOfChain) {
        // Each assembler once: a route equal to an earlier one was told with it.
        CStreamAssembler* apTold[ROUTES];
        std::uint32_t dwTold = 0;
        for (std::uint32_t i = 0; i < ROUTES; ++i) {
            CStreamAssembler* pAssembler = m_apRoutes[i].load(std::memory_order_seq_cst);
            bool bTold = pAssembler == nullptr;
            // With routes A, A, null, B, the second A is found in apTold and skipped, so A and B
            // are told once each.
            for (std::uint32_t j = 0; j < dwTold && !bTold; ++j) {
                bTold = apTold[j] == pAssembler;
            }
            if (!bTold) {
                pAssembler->EndOfChain();
                apTold[dwTold++] = pAssembler;
            }
        }
    }
    // Even again before the wake-up, so that a woken Withdraw finds the value changed.
    m_dwSequence.fetch_add(1, std::memory_order_seq_cst);
    m_dwSequence.notify_all();
}

std::int32_t AUDCAP_STDCALL CStreamDispatcher::OnCapture(std::uint32_t dwChannelId, AUDIO_CAPTURE_INFO* pInfo,
                                                         void* pUserData)
{
    static_cast<CStreamDispatcher*>(pUserData)->Deliver(dwChannelId, pInfo->llTimeStamp, pInfo->pBuffer,
                                                        pInfo->dwBytes, false);
    return 1;
}
