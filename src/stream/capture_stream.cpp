// The stream object: the card's set-up for the listed channels, stop and close, the blocking
// read with its time-out, and the status.
#include "stream/capture_stream.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "audcap/audcap.h"
#include "client/card_choice.h"
#include "stream/stream_collector.h"
#include "stream/stream_dispatcher.h"
#include "platform/fork_generation.h"
#include "platform/poll_event.h"

namespace {

constexpr std::uint32_t DEFAULT_PERIODS = 8;
constexpr std::uint32_t PERIODS_MIN = 2;
constexpr std::uint32_t PERIODS_MAX = 1024;

// What to do when a stream that asks for a board finds none.
constexpr const char* NO_BOARD_ADVICE =
    "no capture board is there: set dwCard to AUDCAP_STREAM_CARD_ANY (a board, else the built-in virtual card) or "
    "AUDCAP_STREAM_CARD_VIRTUAL, as the audcap tool's --virtual does";

// The process's set-up of the card, shared by its open streams; g_ShareLock serialises the
// opens, closes and stops that change it (the capture path never takes it). The fork
// generation of the process that opened them: a child of fork() inherits the count with a card
// set up and running whose threads it does not have, and can never open a stream.
struct CARD_SHARE {
    std::uint32_t dwStreams = 0;  // open streams
    std::uint32_t dwGeneration = 0;
    std::uint64_t qwChannels = 0;  // the channels of the open streams
    std::uint32_t dwBoards = 0;
    std::uint32_t dwSampleFreq = 0;
    std::uint32_t dwBitsPerSample = 0;
    std::uint32_t dwIntervalMs = 0;
    std::uint32_t dwMethod = 0;
    std::uint32_t dwVirtual = 0;  // the card is the virtual one the card choice installed
    CStreamDispatcher Dispatcher;
    CStreamCollector Collector{Dispatcher};  // the event method's, for the card
};

// Never destroyed: a process may exit with streams open, a collector running among them.
union SHARE_STORAGE {
    CARD_SHARE Share;
    SHARE_STORAGE() : Share() {}
    ~SHARE_STORAGE() {}
};
SHARE_STORAGE g_Storage;
CARD_SHARE& g_Share = g_Storage.Share;
std::mutex g_ShareLock;
// The threads inside CShareLock (waiting for g_ShareLock or holding it) in the low half, the
// fork generation of the process they are in in the high half. A child of fork() made while
// any was there may have inherited the mutex locked, by a thread it does not have.
std::atomic<std::uint64_t> g_qwShareUsers{0};

// g_ShareLock for an open or a close, or a refusal in such a child instead of a wait that
// would never end.
class CShareLock {
public:
    explicit CShareLock(std::uint32_t dwGeneration)
    {
        std::uint64_t qwUsers = g_qwShareUsers.load(std::memory_order_relaxed);
        std::uint64_t qwNext = 0;
        do {
            const auto dwCount = static_cast<std::uint32_t>(qwUsers);
            if (dwCount != 0 && static_cast<std::uint32_t>(qwUsers >> 32) != dwGeneration) {
                return;
            }
            qwNext = static_cast<std::uint64_t>(dwGeneration) << 32 | (dwCount + 1);
        } while (!g_qwShareUsers.compare_exchange_weak(qwUsers, qwNext, std::memory_order_acquire,
                                                       std::memory_order_relaxed));
        g_ShareLock.lock();
        m_bHeld = true;
    }
    ~CShareLock()
    {
        if (m_bHeld) {
            g_ShareLock.unlock();
            g_qwShareUsers.fetch_sub(1, std::memory_order_release);
        }
    }
    CShareLock(const CShareLock&) = delete;
    CShareLock& operator=(const CShareLock&) = delete;
    bool IsHeld() const { return m_bHeld; }

private:
    bool m_bHeld = false;
};

// The call's name with its arguments, for the text of its refusal.
struct CALL_TEXT {
    // A longer text is cut to 95 characters and its terminator.
    char szText[96];
};

// Returns the text by value, so no shared buffer is needed. Callers pass szText of the temporary
// straight into LibraryRefused; it lives until that full expression ends, so the pointer must not
// be kept beyond the call.
AUDCAP_STREAM_PRINTF(1, 2) CALL_TEXT CallText(const char* pszFormat, ...)
{
    CALL_TEXT text{};
    va_list args;
    va_start(args, pszFormat);
    std::vsnprintf(text.szText, sizeof(text.szText), pszFormat, args);
    va_end(args);
    return text;
}

}  // namespace

// ---- Open and close -------------------------------------------------------------------------

std::int32_t CCaptureStream::CheckConfig(const AUDCAP_STREAM_CONFIG* pConfig, CStreamError& error)
{
    if (pConfig == nullptr) {
        return error.Refuse(AUDCAP_STREAM_INVALID, "null configuration");
    }
    const AUDCAP_STREAM_CONFIG& config = *pConfig;
    if (config.dwSize != sizeof(AUDCAP_STREAM_CONFIG) && config.dwSize != AUDCAP_STREAM_CONFIG_SIZE_V1) {
        return error.Refuse(AUDCAP_STREAM_INVALID, "configuration size (dwSize) %u, expected %u (or %u, without dwCard)",
                            config.dwSize, static_cast<unsigned>(sizeof(AUDCAP_STREAM_CONFIG)),
                            static_cast<unsigned>(AUDCAP_STREAM_CONFIG_SIZE_V1));
    }
    // Only what dwSize covers is read.
    if (config.dwSize == sizeof(AUDCAP_STREAM_CONFIG)) {
        if (config.dwCard != AUDCAP_STREAM_CARD_BOARD && config.dwCard != AUDCAP_STREAM_CARD_ANY &&
            config.dwCard != AUDCAP_STREAM_CARD_VIRTUAL) {
            return error.Refuse(AUDCAP_STREAM_INVALID,
                                "card %u (dwCard): AUDCAP_STREAM_CARD_BOARD (%u), AUDCAP_STREAM_CARD_ANY (%u) or "
                                "AUDCAP_STREAM_CARD_VIRTUAL (%u)",
                                config.dwCard, AUDCAP_STREAM_CARD_BOARD, AUDCAP_STREAM_CARD_ANY,
                                AUDCAP_STREAM_CARD_VIRTUAL);
        }
        if (config.dwVirtualBoards > AUD_BOARDS_MAX) {
            return error.Refuse(AUDCAP_STREAM_INVALID,
                                "%u virtual boards (dwVirtualBoards): 1 to %u (0 for $AUDCAP_VIRTUAL_BOARDS, else 1)",
                                config.dwVirtualBoards, AUD_BOARDS_MAX);
        }
    }
    if (config.dwChannelCount == 0 || config.dwChannelCount > AUDCAP_STREAM_CHANNELS_MAX) {
        return error.Refuse(AUDCAP_STREAM_INVALID, "%u channels listed: a stream takes 1 to %u", config.dwChannelCount,
                            AUDCAP_STREAM_CHANNELS_MAX);
    }
    if (config.pChannels == nullptr) {
        return error.Refuse(AUDCAP_STREAM_INVALID, "null channel list (pChannels)");
    }
    for (std::uint32_t i = 0; i < config.dwChannelCount; ++i) {
        const AUDCAP_STREAM_CHANNEL& channel = config.pChannels[i];
        if (channel.dwChannel >= AUD_CHANNELS_PER_BOARD) {
            return error.Refuse(AUDCAP_STREAM_INVALID, "channel %u of board %u: a board has channels 0 to %u",
                                channel.dwChannel, channel.dwBoard, AUD_CHANNELS_PER_BOARD - 1);
        }
        for (std::uint32_t j = 0; j < i; ++j) {
            if (config.pChannels[j].dwBoard == channel.dwBoard && config.pChannels[j].dwChannel == channel.dwChannel) {
                return error.Refuse(AUDCAP_STREAM_INVALID, "board %u channel %u is listed twice (entries %u and %u)",
                                    channel.dwBoard, channel.dwChannel, j, i);
            }
        }
    }
    if (config.dwBitsPerSample != 0 && config.dwBitsPerSample != 8 && config.dwBitsPerSample != 16) {
        return error.Refuse(AUDCAP_STREAM_INVALID, "%u bits per sample: a stream takes 8 or 16 (0 keeps the boards')",
                            config.dwBitsPerSample);
    }
    if (config.dwPeriods != 0 && (config.dwPeriods < PERIODS_MIN || config.dwPeriods > PERIODS_MAX)) {
        return error.Refuse(AUDCAP_STREAM_INVALID, "dwPeriods %u: a ring holds %u to %u periods (0 for %u)",
                            config.dwPeriods, PERIODS_MIN, PERIODS_MAX, DEFAULT_PERIODS);
    }
    if (config.dwMethod != CAPTURE_METHOD_CALLBACK && config.dwMethod != CAPTURE_METHOD_EVENT) {
        return error.Refuse(AUDCAP_STREAM_INVALID,
                            "capture method %u: CAPTURE_METHOD_CALLBACK (%u) or CAPTURE_METHOD_EVENT (%u)",
                            config.dwMethod, CAPTURE_METHOD_CALLBACK, CAPTURE_METHOD_EVENT);
    }
    if (config.dwStampMode != AUDCAP_STREAM_STAMPS_TIME && config.dwStampMode != AUDCAP_STREAM_STAMPS_SEQUENCE) {
        return error.Refuse(AUDCAP_STREAM_INVALID,
                            "stamp mode %u: AUDCAP_STREAM_STAMPS_TIME (%u) or AUDCAP_STREAM_STAMPS_SEQUENCE (%u)",
                            config.dwStampMode, AUDCAP_STREAM_STAMPS_TIME, AUDCAP_STREAM_STAMPS_SEQUENCE);
    }
    return AUDCAP_STREAM_OK;
}

std::int32_t CCaptureStream::Open(const AUDCAP_STREAM_CONFIG* pConfig, CCaptureStream** ppStream, CStreamError& error)
{
    *ppStream = nullptr;
    std::int32_t nResult = CheckConfig(pConfig, error);
    if (nResult != AUDCAP_STREAM_OK) {
        return nResult;
    }
    // A configuration of the first layout captures from a board (dwCard 0).
    AUDCAP_STREAM_CONFIG config{};
    std::memcpy(&config, pConfig, pConfig->dwSize);
    const std::uint32_t dwGeneration = PlatGetForkGeneration();
    const CShareLock lock(dwGeneration);
    if (!lock.IsHeld()) {
        return error.Refuse(AUDCAP_STREAM_FORKED,
                            "this process is a child (fork) made while another thread of its parent was opening or "
                            "closing a stream: the card is the parent's; fork before any stream is opened or closed, "
                            "or exec a program that opens its own");
    }
    const bool bFirst = g_Share.dwStreams == 0;
    if (!bFirst && g_Share.dwGeneration != dwGeneration) {
        return error.Refuse(AUDCAP_STREAM_FORKED,
                            "this process is a child (fork) of one that has a stream open: the card runs in the "
                            "parent, whose threads do not exist here; open the stream before forking in the "
                            "process that captures, or exec a program that opens its own");
    }
    // Set-up succeeds on a card set up already and would take over the application's set-up,
    // callbacks and all: the data event exists from set-up to end-up. Checked before the card
    // choice, whose probe sets the card up and ends it up.
    std::uint32_t hDataEvent = 0;
    CCaptureStream* pStream = nullptr;
    if (bFirst && Aud5GetEventHandle(AUD5_EVENT_TYPE_AUDIO, &hDataEvent)) {
        nResult = error.Refuse(AUDCAP_STREAM_BUSY,
                               "the card is set up already in this process; a stream sets it up itself");
    } else if ((pStream = new (std::nothrow) CCaptureStream) == nullptr) {
        nResult = error.Refuse(AUDCAP_STREAM_FAILED, "no memory for the stream");
    } else if ((nResult = pStream->ChooseCard(config, error)) != AUDCAP_STREAM_OK) {
    } else if (!bFirst) {
        nResult = pStream->Join(config, error);
    } else if (!Aud3Setup()) {
        nResult = error.LibraryRefused("Aud3Setup",
                                       config.dwCard == AUDCAP_STREAM_CARD_BOARD ? NO_BOARD_ADVICE : nullptr);
    } else if ((nResult = pStream->Start(config, error)) != AUDCAP_STREAM_OK) {
        Aud3Endup();  // stops the card first if it runs: no callback after
    }
    if (nResult != AUDCAP_STREAM_OK) {
        if (pStream != nullptr && pStream->m_bRouted) {
            g_Share.Dispatcher.Withdraw(pStream->m_qwChannels);
        }
        delete pStream;  // lets go of the card
        return nResult;
    }
    if (bFirst) {
        g_Share.dwGeneration = dwGeneration;
    }
    ++g_Share.dwStreams;
    g_Share.qwChannels |= pStream->m_qwChannels;
    pStream->m_dwForkGeneration = dwGeneration;
    *ppStream = pStream;
    return AUDCAP_STREAM_OK;
}

std::int32_t CCaptureStream::ChooseCard(const AUDCAP_STREAM_CONFIG& config, CStreamError& error)
{
    if (config.dwCard == AUDCAP_STREAM_CARD_BOARD) {
        return AUDCAP_STREAM_OK;  // the card the library opens, as it is
    }
    CARD_HELD held;
    CARD_REFUSAL refusal;
    const ECardWanted eWanted = config.dwCard == AUDCAP_STREAM_CARD_VIRTUAL ? ECardWanted::Virtual : ECardWanted::Any;
    if (!CCardChoice::Acquire({eWanted, config.dwVirtualBoards}, held, refusal)) {
        return error.Refuse(AUDCAP_STREAM_FAILED, "%s", refusal.strText.c_str());
    }
    m_bCardHeld = true;
    m_Info.dwVirtual = held.bVirtual ? 1 : 0;
    return AUDCAP_STREAM_OK;
}

CCaptureStream::~CCaptureStream()
{
    if (m_bCardHeld) {
        CCardChoice::Release();
    }
}

std::int32_t CCaptureStream::Start(const AUDCAP_STREAM_CONFIG& config, CStreamError& error)
{
    const AUD3_SYSINFO_REQUEST request{sizeof(AUD3_SYSTEM_INFO), AUDC_MAGIC, 3, 0};
    AUD3_SYSTEM_INFO system;
    std::memset(&system, 0, sizeof(system));
    if (!Aud3GetSystemInfoEx(&request, &system)) {
        return error.LibraryRefused("Aud3GetSystemInfoEx");
    }
    const std::uint32_t dwBoards = std::min<std::uint32_t>(system.dwBoardCount, AUD_BOARDS_MAX);
    // Every channel of the boards takes the format asked for: the process's later streams
    // join a running card, which takes no new format.
    const std::uint64_t qwBoards = dwBoards >= AUD_BOARDS_MAX ? ~0ull : (1ull << (dwBoards * AUD_CHANNELS_PER_BOARD)) - 1;
    std::int32_t nResult = Prepare(config, dwBoards, qwBoards, error);
    if (nResult != AUDCAP_STREAM_OK) {
        return nResult;
    }
    // The channels of no stream stay off.
    if ((nResult = EnableChannels(qwBoards & ~m_qwChannels, 0, error)) != AUDCAP_STREAM_OK ||
        (nResult = EnableChannels(m_qwChannels, 1, error)) != AUDCAP_STREAM_OK) {
        return nResult;
    }
    if (config.dwMethod == CAPTURE_METHOD_EVENT) {
        if (!Aud3SetCaptureMethod(CAPTURE_METHOD_EVENT)) {
            return error.LibraryRefused("Aud3SetCaptureMethod(CAPTURE_METHOD_EVENT)");
        }
    } else if (!Aud3SetOnCallBacks(CMN5_CAPTURE_CALLBACK_ONCAPTURE, nullptr, &CStreamDispatcher::OnCapture, nullptr,
                                   &g_Share.Dispatcher)) {
        return error.LibraryRefused("Aud3SetOnCallBacks");
    }
    if (!Aud3Run()) {
        return error.LibraryRefused("Aud3Run");
    }
    if (config.dwMethod == CAPTURE_METHOD_EVENT && !g_Share.Collector.Start()) {
        return error.Refuse(AUDCAP_STREAM_FAILED, "no thread for the event method's collector could be started");
    }
    g_Share.dwBoards = dwBoards;
    g_Share.dwSampleFreq = m_Info.dwSampleFreq;
    g_Share.dwBitsPerSample = m_Info.dwBitsPerSample;
    g_Share.dwIntervalMs = m_Info.dwIntervalMs;
    g_Share.dwMethod = config.dwMethod;
    g_Share.dwVirtual = m_Info.dwVirtual;
    return AUDCAP_STREAM_OK;
}

std::int32_t CCaptureStream::Join(const AUDCAP_STREAM_CONFIG& config, CStreamError& error)
{
    for (std::uint32_t i = 0; i < config.dwChannelCount; ++i) {
        const AUDCAP_STREAM_CHANNEL& channel = config.pChannels[i];
        if (channel.dwBoard < AUD_BOARDS_MAX &&
            ((g_Share.qwChannels >> AUD_CHANNEL_ID(channel.dwBoard, channel.dwChannel)) & 1u) != 0) {
            return error.Refuse(AUDCAP_STREAM_BUSY, "board %u channel %u is in another stream open in this process",
                                channel.dwBoard, channel.dwChannel);
        }
    }
    // What the card runs for the open streams; 0 keeps it.
    const char* const pszShared = "the card runs for the streams open in this process";
    if (config.dwIntervalMs != 0 && config.dwIntervalMs != g_Share.dwIntervalMs) {
        return error.Refuse(AUDCAP_STREAM_INVALID, "an interval of %u ms asked, %s one of %u ms (0 takes it)",
                            config.dwIntervalMs, pszShared, g_Share.dwIntervalMs);
    }
    if (config.dwSampleFreq != 0 && config.dwSampleFreq != g_Share.dwSampleFreq) {
        return error.Refuse(AUDCAP_STREAM_INVALID, "%u Hz asked, %s at %u Hz (0 takes it)", config.dwSampleFreq,
                            pszShared, g_Share.dwSampleFreq);
    }
    if (config.dwBitsPerSample != 0 && config.dwBitsPerSample != g_Share.dwBitsPerSample) {
        return error.Refuse(AUDCAP_STREAM_INVALID, "%u bits per sample asked, %s with %u (0 takes it)",
                            config.dwBitsPerSample, pszShared, g_Share.dwBitsPerSample);
    }
    if (config.dwMethod != g_Share.dwMethod) {
        return error.Refuse(AUDCAP_STREAM_INVALID, "capture method %u asked, %s with method %u", config.dwMethod,
                            pszShared, g_Share.dwMethod);
    }
    m_Info.dwVirtual = g_Share.dwVirtual;  // whatever this open asked, it joins that card
    // The channels as they run: the first stream set the format of every channel it asked one
    // for; one it kept may differ.
    AUDCAP_STREAM_CONFIG joining = config;
    joining.dwSampleFreq = 0;
    joining.dwBitsPerSample = 0;
    joining.dwIntervalMs = 0;
    std::int32_t nResult = Prepare(joining, g_Share.dwBoards, 0, error);
    if (nResult == AUDCAP_STREAM_OK &&
        (m_Info.dwSampleFreq != g_Share.dwSampleFreq || m_Info.dwBitsPerSample != g_Share.dwBitsPerSample)) {
        nResult = error.Refuse(AUDCAP_STREAM_INVALID,
                               "board %u channel %u runs at %u Hz with %u bits, %s at %u Hz with %u bits: give the "
                               "rate and bits to the first stream",
                               config.pChannels[0].dwBoard, config.pChannels[0].dwChannel, m_Info.dwSampleFreq,
                               m_Info.dwBitsPerSample, pszShared, g_Share.dwSampleFreq, g_Share.dwBitsPerSample);
    } else if (nResult == AUDCAP_STREAM_OK && (nResult = EnableChannels(m_qwChannels, 1, error)) != AUDCAP_STREAM_OK) {
        CStreamError ignored(nullptr, 0);
        EnableChannels(m_qwChannels, 0, ignored);
    }
    return nResult;
}

std::int32_t CCaptureStream::Prepare(const AUDCAP_STREAM_CONFIG& config, std::uint32_t dwBoards,
                                     std::uint64_t qwFormatted, CStreamError& error)
{
    for (std::uint32_t i = 0; i < config.dwChannelCount; ++i) {
        if (config.pChannels[i].dwBoard >= dwBoards) {
            return error.Refuse(AUDCAP_STREAM_INVALID, "board %u is not on this system, which reports %u board%s",
                                config.pChannels[i].dwBoard, dwBoards, dwBoards == 1 ? "" : "s");
        }
        m_qwChannels |= 1ull << AUD_CHANNEL_ID(config.pChannels[i].dwBoard, config.pChannels[i].dwChannel);
    }
    std::int32_t nResult = SetFormat(config, qwFormatted & ~m_qwChannels, error);
    if (nResult != AUDCAP_STREAM_OK) {
        return nResult;
    }

    m_Info.dwSize = sizeof(m_Info);
    m_Info.dwChannelCount = config.dwChannelCount;
    m_Info.dwBytesPerFrame = config.dwChannelCount * (m_Info.dwBitsPerSample / 8);
    m_Info.dwPeriods = config.dwPeriods != 0 ? config.dwPeriods : DEFAULT_PERIODS;
    m_Info.dwMethod = config.dwMethod;
    m_bSequenceStamps = config.dwStampMode == AUDCAP_STREAM_STAMPS_SEQUENCE;
    const std::uint64_t qwBufferFrames = static_cast<std::uint64_t>(m_Info.dwPeriods) * m_Info.dwPeriodFrames;
    if (qwBufferFrames > UINT32_MAX) {
        return error.Refuse(AUDCAP_STREAM_INVALID, "a ring of %u periods of %u frames is too large", m_Info.dwPeriods,
                            m_Info.dwPeriodFrames);
    }
    m_Info.dwBufferFrames = static_cast<std::uint32_t>(qwBufferFrames);
    const int nRing = m_Ring.Open(m_Info.dwPeriods, m_Info.dwPeriodFrames, m_Info.dwBytesPerFrame);
    if (nRing == RING_NO_MEMORY) {
        return error.Refuse(AUDCAP_STREAM_FAILED, "no memory for a ring of %u periods of %u bytes", m_Info.dwPeriods,
                            m_Info.dwPeriodFrames * m_Info.dwBytesPerFrame);
    }
    if (nRing == RING_NO_DESCRIPTOR) {
        return error.Refuse(AUDCAP_STREAM_FAILED, "no descriptor for the stream could be created");
    }
    m_Assembler.Configure(config.pChannels, config.dwChannelCount, m_Info.dwBitsPerSample / 8, m_Info.dwPeriodFrames,
                          m_Info.dwIntervalMs, m_Info.dwPeriods, m_bSequenceStamps);
    m_Clock.Configure(m_Info.dwSampleFreq);
    m_Assembler.SetClock(&m_Clock);
    // Before the channels are enabled: their first blocks find the assembler.
    g_Share.Dispatcher.Route(m_qwChannels, &m_Assembler);
    m_bRouted = true;
    return AUDCAP_STREAM_OK;
}

std::int32_t CCaptureStream::SetFormat(const AUDCAP_STREAM_CONFIG& config, std::uint64_t qwOthers,
                                       CStreamError& error)
{
    // The listed channels first: a refusal names the stream's own.
    for (std::uint32_t i = 0; i <= config.dwChannelCount; ++i) {
        std::uint64_t qwSet = qwOthers;
        if (i < config.dwChannelCount) {
            qwSet = 1ull << AUD_CHANNEL_ID(config.pChannels[i].dwBoard, config.pChannels[i].dwChannel);
        }
        for (std::uint32_t dwId = 0; dwId < CStreamDispatcher::ROUTES; ++dwId) {
            const std::uint32_t dwBoard = dwId / AUD_CHANNELS_PER_BOARD;
            const std::uint32_t dwChannel = dwId % AUD_CHANNELS_PER_BOARD;
            if (((qwSet >> dwId) & 1u) == 0) {
                continue;
            }
            if (config.dwSampleFreq != 0 && !Aud3SetSampleFreq(dwBoard, dwChannel, config.dwSampleFreq)) {
                return error.LibraryRefused(
                    CallText("Aud3SetSampleFreq(%u, %u, %u)", dwBoard, dwChannel, config.dwSampleFreq).szText);
            }
            if (config.dwBitsPerSample != 0 && !Aud3SetBitsPerSample(dwBoard, dwChannel, config.dwBitsPerSample)) {
                return error.LibraryRefused(
                    CallText("Aud3SetBitsPerSample(%u, %u, %u)", dwBoard, dwChannel, config.dwBitsPerSample).szText);
            }
        }
    }
    if (config.dwIntervalMs != 0 && !Aud3SetCallbackInterval(config.dwIntervalMs)) {
        return error.LibraryRefused(CallText("Aud3SetCallbackInterval(%u)", config.dwIntervalMs).szText);
    }

    // What the boards run at, which is what the blocks will hold.
    for (std::uint32_t i = 0; i < config.dwChannelCount; ++i) {
        const AUDCAP_STREAM_CHANNEL& channel = config.pChannels[i];
        std::uint32_t dwFreq = 0;
        std::uint32_t dwBits = 0;
        if (!Aud3GetSampleFreq(channel.dwBoard, channel.dwChannel, &dwFreq)) {
            return error.LibraryRefused(
                CallText("Aud3GetSampleFreq(%u, %u)", channel.dwBoard, channel.dwChannel).szText);
        }
        if (!Aud3GetBitsPerSample(channel.dwBoard, channel.dwChannel, &dwBits)) {
            return error.LibraryRefused(
                CallText("Aud3GetBitsPerSample(%u, %u)", channel.dwBoard, channel.dwChannel).szText);
        }
        if (i == 0) {
            m_Info.dwSampleFreq = dwFreq;
            m_Info.dwBitsPerSample = dwBits;
        } else if (dwFreq != m_Info.dwSampleFreq || dwBits != m_Info.dwBitsPerSample) {
            return error.Refuse(AUDCAP_STREAM_INVALID,
                                "mixed formats: board %u channel %u runs at %u Hz with %u bits, board %u channel %u "
                                "at %u Hz with %u bits; give the rate and bits to set",
                                config.pChannels[0].dwBoard, config.pChannels[0].dwChannel, m_Info.dwSampleFreq,
                                m_Info.dwBitsPerSample, channel.dwBoard, channel.dwChannel, dwFreq, dwBits);
        }
    }
    if (m_Info.dwBitsPerSample != 8 && m_Info.dwBitsPerSample != 16) {
        return error.Refuse(AUDCAP_STREAM_FAILED, "the card reports %u bits per sample: a stream takes 8 or 16",
                            m_Info.dwBitsPerSample);
    }
    if (!Aud5GetNotificationPeriod(config.pChannels[0].dwBoard, &m_Info.dwIntervalMs)) {
        return error.LibraryRefused(CallText("Aud5GetNotificationPeriod(%u)", config.pChannels[0].dwBoard).szText);
    }
    const std::uint64_t qwPeriodFrames = static_cast<std::uint64_t>(m_Info.dwIntervalMs) * m_Info.dwSampleFreq / 1000;
    if (qwPeriodFrames == 0 || qwPeriodFrames > UINT32_MAX) {
        return error.Refuse(AUDCAP_STREAM_FAILED, "the card reports %u Hz and an interval of %u ms: no period of frames",
                            m_Info.dwSampleFreq, m_Info.dwIntervalMs);
    }
    m_Info.dwPeriodFrames = static_cast<std::uint32_t>(qwPeriodFrames);
    return AUDCAP_STREAM_OK;
}

std::int32_t CCaptureStream::EnableChannels(std::uint64_t qwChannels, std::uint32_t dwEnable, CStreamError& error)
{
    for (std::uint32_t dwId = 0; dwId < CStreamDispatcher::ROUTES; ++dwId) {
        const std::uint32_t dwBoard = dwId / AUD_CHANNELS_PER_BOARD;
        const std::uint32_t dwChannel = dwId % AUD_CHANNELS_PER_BOARD;
        if (((qwChannels >> dwId) & 1u) != 0 && !Aud3SetCaptureEnable(dwBoard, dwChannel, dwEnable)) {
            return error.LibraryRefused(
                CallText("Aud3SetCaptureEnable(%u, %u, %u)", dwBoard, dwChannel, dwEnable).szText);
        }
    }
    return AUDCAP_STREAM_OK;
}

bool CCaptureStream::IsForked() const { return PlatGetForkGeneration() != m_dwForkGeneration; }

void CCaptureStream::Close(CCaptureStream* pStream)
{
    if (pStream->IsForked()) {
        // The child's copy: the card, its threads and the collector are the parent's. Its
        // memory and its descriptor are the child's own and go; the process's count stays, as
        // the card stays set up in the child's copy of the library (and so does the card choice
        // it holds).
        pStream->m_bCardHeld = false;
        delete pStream;
        return;
    }
    pStream->Stop();
    // Not forked: this process made the stream, so no thread of another holds the lock.
    const CShareLock lock(PlatGetForkGeneration());
    g_Share.qwChannels &= ~pStream->m_qwChannels;
    if (--g_Share.dwStreams == 0) {
        g_Share.Collector.Quit();
        // Once it returns, the capture worker delivers nothing more; its result does not
        // matter, the card is stopped either way. The collector ends after its current wait.
        Aud3Stop();
        g_Share.Collector.Join();
        Aud3Endup();
    }
    delete pStream;  // lets go of the card choice, after the card's end-up
}

// ---- Stop -----------------------------------------------------------------------------------

std::int32_t CCaptureStream::Stop()
{
    std::lock_guard<std::mutex> lock(m_StopLock);
    if (m_bStopped.load(std::memory_order_acquire)) {
        return AUDCAP_STREAM_OK;
    }
    // Once withdrawn, no block reaches the assembler: this thread is its producer now. The
    // channels go off for the card, whose other streams run on; a refusal there changes
    // nothing for this stream, whose blocks go nowhere either way.
    g_Share.Dispatcher.Withdraw(m_qwChannels);
    m_bRouted = false;
    CStreamError ignored(nullptr, 0);
    EnableChannels(m_qwChannels, 0, ignored);
    // The periods in assembly, chains that the stop cut short among them, go out with silence
    // where blocks are missing.
    m_Assembler.Flush();
    m_Ring.Finish();
    m_bStopped.store(true, std::memory_order_release);
    return AUDCAP_STREAM_OK;
}

// ---- Reader ---------------------------------------------------------------------------------

std::int32_t CCaptureStream::Read(RING_OUTPUT output, std::uint32_t dwFrames, std::uint32_t dwTimeoutMs,
                                  std::uint32_t* pdwFramesRead, AUDCAP_STREAM_READ_INFO* pReadInfo)
{
    if (m_bReading.exchange(true, std::memory_order_acquire)) {
        return AUDCAP_STREAM_BUSY;
    }
    // The frames a read returns start here; so does the drop it reports.
    const std::uint64_t qwFirstFrame = m_Ring.NextIndex();
    std::uint64_t qwDroppedPeriods = 0;
    const std::uint64_t qwDeadline = PlatPollDeadline(dwTimeoutMs);
    bool bExpired = dwTimeoutMs == 0;
    std::uint32_t dwCopied = 0;
    std::int32_t nResult = AUDCAP_STREAM_OK;
    for (;;) {
        // Read before the frames: a ring found finished here has published its last period.
        const bool bFinished = m_Ring.IsFinished();
        output.dwAt = dwCopied;
        dwCopied += m_Ring.Read(output, dwFrames - dwCopied);
        if (dwCopied == dwFrames) {
            break;
        }
        if (m_Ring.IsOverrunNext(bFinished)) {
            // Frames before the drop go out first; the drop is the next read's.
            if (dwCopied == 0) {
                qwDroppedPeriods = m_Ring.TakeOverrun(bFinished);
                nResult = AUDCAP_STREAM_OVERRUN;
            }
            break;
        }
        if (bFinished) {
            nResult = dwCopied > 0 ? AUDCAP_STREAM_OK : AUDCAP_STREAM_STOPPED;
            break;
        }
        if (bExpired) {
            nResult = AUDCAP_STREAM_TIMEOUT;
            break;
        }
        m_Ring.AwaitFrames(dwFrames - dwCopied);
        m_Ring.SyncLevel();
        const int nWait = m_Ring.Wait(qwDeadline);
        if (nWait == PLAT_POLL_FAILED) {
            nResult = AUDCAP_STREAM_FAILED;
            break;
        }
        // Expired: one more look, for a period published just as the time ran out.
        bExpired = nWait == PLAT_POLL_TIMEOUT;
    }
    m_Ring.EndAwait();
    m_Ring.SyncLevel();
    if (pdwFramesRead != nullptr) {
        *pdwFramesRead = dwCopied;
    }
    if (pReadInfo != nullptr) {
        const std::uint32_t dwSize = pReadInfo->dwSize;
        *pReadInfo = AUDCAP_STREAM_READ_INFO{};
        pReadInfo->dwSize = dwSize;
        pReadInfo->qwFirstFrame = qwFirstFrame;
        pReadInfo->qwFramesDropped = qwDroppedPeriods * m_Info.dwPeriodFrames;
        if (FrameTime(qwFirstFrame, &pReadInfo->llFirstFrameMonotonicNs, &pReadInfo->llFirstFrameUtcNs)) {
            pReadInfo->dwFlags |= AUDCAP_STREAM_TIME_VALID;
        }
    }
    m_bReading.store(false, std::memory_order_release);
    return nResult;
}

std::int32_t CCaptureStream::Discard()
{
    // Takes the same flag as Read, because both move the ring's reading position; while a read is
    // waiting, this returns BUSY and discards nothing.
    if (m_bReading.exchange(true, std::memory_order_acquire)) {
        return AUDCAP_STREAM_BUSY;
    }
    m_Ring.Discard();
    m_Ring.SyncLevel();
    m_bReading.store(false, std::memory_order_release);
    return AUDCAP_STREAM_OK;
}

// ---- Status ---------------------------------------------------------------------------------

void CCaptureStream::GetStatus(AUDCAP_STREAM_STATUS* pStatus) const
{
    const std::uint32_t dwSize = pStatus->dwSize;
    std::memset(pStatus, 0, sizeof(*pStatus));
    pStatus->dwSize = dwSize;
    pStatus->dwState = m_bStopped.load(std::memory_order_acquire) ? AUDCAP_STREAM_STATE_STOPPED
                                                                  : AUDCAP_STREAM_STATE_RUNNING;
    const std::uint64_t qwPeriodFrames = m_Info.dwPeriodFrames;
    pStatus->qwFramesCaptured = m_Ring.PublishedPeriods() * qwPeriodFrames;
    pStatus->qwFramesRead = m_Ring.FramesRead();
    pStatus->qwFramesDropped = m_Ring.DroppedPeriods() * qwPeriodFrames;
    pStatus->qwOverruns = m_Ring.Overruns();
    pStatus->dwFramesAvailable = m_Ring.Available();
    pStatus->dwChannelCount = m_Info.dwChannelCount;
    // From the clock model, which has no fit with sequence stamps.
    std::uint64_t qwNext = 0;
    std::int64_t llUtcNs = 0;
    if (m_Ring.NextFrame(&qwNext) && FrameTime(qwNext, nullptr, &llUtcNs)) {
        pStatus->llNextFrameTimeNs = llUtcNs;
    }
    for (std::uint32_t i = 0; i < m_Info.dwChannelCount; ++i) {
        pStatus->aqwGaps[i] = m_Assembler.Gaps(i);
        pStatus->aqwGapFrames[i] = m_Assembler.GapFrames(i);
    }
}

// ---- Clock ----------------------------------------------------------------------------------

void CCaptureStream::GetClock(AUDCAP_STREAM_CLOCK* pClock) const
{
    const STREAM_CLOCK_FIT fit = m_Clock.Fit();
    const std::uint32_t dwSize = pClock->dwSize;
    *pClock = AUDCAP_STREAM_CLOCK{};
    pClock->dwSize = dwSize;
    pClock->qwStamps = fit.qwStamps;
    if (!fit.bValid) {
        return;
    }
    pClock->dwFlags = AUDCAP_STREAM_TIME_VALID;
    pClock->qwFrame = fit.qwFrame;
    pClock->llMonotonicNs = fit.llMonotonicNs;
    pClock->llUtcNs = fit.llMonotonicNs + fit.llUtcOffsetNs;
    pClock->dblFrameNs = fit.dblFrameNs;
    pClock->dblRatePpm = (m_Clock.NominalFrameNs() / fit.dblFrameNs - 1.0) * 1e6;
}
