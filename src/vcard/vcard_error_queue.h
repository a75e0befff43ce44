// The virtual card's queue of driver error records, handed out oldest first by
// AUD_CMD_GET_ERROR and followed by the end mark.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "audcap/audcap.h"
#include "audcap/virtual_card.h"

// A fixed ring of VCARD_ERROR_QUEUE_SIZE records; allocates nothing. When full, the oldest
// record makes room: the newest refusals are the ones a caller asks about. No lock of its
// own (the card's lock guards it).
class CVcardErrorQueue {
public:
    static constexpr std::uint32_t QUEUE_SIZE = audcap::VCARD_ERROR_QUEUE_SIZE;

    CVcardErrorQueue();
    CVcardErrorQueue(const CVcardErrorQueue&) = delete;
    CVcardErrorQueue& operator=(const CVcardErrorQueue&) = delete;

    // Queues a record stamped now: dwCode, the message formatted from pszFormat (cut at 128
    // characters) and the function name (cut at 64).
    void Push(std::uint32_t dwCode, const char* pszFunction, const char* pszFormat, std::va_list args);

    // The oldest record, removed; with none queued the end mark (ERR_NO_MORE_ERRORS, the
    // other 206 bytes zero). True when a record came out.
    bool Pop(ERROR_RECORD* pRecord);

    void Clear();
    std::uint32_t GetCount() const { return m_dwCount; }

private:
    ERROR_RECORD m_Records[QUEUE_SIZE];
    std::uint32_t m_dwRead;
    std::uint32_t m_dwCount;
};
