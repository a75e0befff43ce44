// What a capture asks of the card, checked against what the system reports.
#include "capture_plan.h"

#include <algorithm>
#include <string>

#include "audcap/audcap.h"
#include "device_choice.h"
#include "error_text.h"

namespace {

// The stream's ring holds this much audio, so that a slow disk for a moment loses nothing.
constexpr std::uint32_t RING_MS = 2000;
// These bounds win over RING_MS. An interval of 1000 ms would need 2 periods and gets 4, which
// hold 4 s; an interval of 1 ms would need 2000 and gets 1024, which hold about 1 s.
constexpr std::uint32_t RING_PERIODS_MIN = 4;
constexpr std::uint32_t RING_PERIODS_MAX = 1024;

std::string Where(std::uint32_t dwBoard, std::uint32_t dwChannel)
{
    return "board " + std::to_string(dwBoard) + " channel " + std::to_string(dwChannel);
}

std::string Boards(std::uint32_t dwCount) { return std::to_string(dwCount) + (dwCount == 1 ? " board" : " boards"); }

}  // namespace

// Both references must outlive the plan. The configuration starts zeroed, so a field that Prepare
// does not set is 0.
CCapturePlan::CCapturePlan(const CAPTURE_OPTIONS& options, std::ostream& err)
    : m_Options(options), m_Err(err), m_Config{}
{
}

// A list keeps the order in which the options hold it, and that order becomes the order of the
// channels in a frame. On failure vecBoards may be partly filled; Prepare then gives up without
// using it.
bool CCapturePlan::ResolveBoards(const CDeviceChoice& device, std::vector<std::uint32_t>& vecBoards)
{
    if (m_Options.Boards.bAll) {
        for (std::uint32_t b = 0; b < device.BoardCount(); ++b) {
            vecBoards.push_back(b);
        }
        return true;
    }
    for (const std::uint32_t dwBoard : m_Options.Boards.vecIndices) {
        if (dwBoard >= device.BoardCount()) {
            m_Err << "audcap: board " << dwBoard << " does not exist: the system has " << Boards(device.BoardCount())
                  << "\n";
            return false;
        }
        vecBoards.push_back(dwBoard);
    }
    return true;
}

// The board's channels are those it answers for, from 0 up to the first it refuses.
bool CCapturePlan::AddBoardChannels(std::uint32_t dwBoard)
{
    // The position in this vector is the channel number, because the probing starts at 0 and stops
    // at the first refusal. The lookup by dwChannel below relies on that.
    std::vector<CAPTURE_FORMAT> vecFormats;
    for (std::uint32_t c = 0; c < AUD_CHANNELS_PER_BOARD; ++c) {
        CAPTURE_FORMAT format{0, 0};
        if (!Aud3GetSampleFreq(dwBoard, c, &format.dwSampleFreq) ||
            !Aud3GetBitsPerSample(dwBoard, c, &format.dwBitsPerSample)) {
            break;
        }
        vecFormats.push_back(format);
    }
    if (vecFormats.empty()) {
        CErrorText::ReportFailure(m_Err, "Aud3GetSampleFreq(board " + std::to_string(dwBoard) + ", channel 0)");
        return false;
    }
    const std::uint32_t dwCount = static_cast<std::uint32_t>(vecFormats.size());
    // The same list applies to each chosen board: with boards 0,1 and channel 5, both boards must
    // have a channel 5, or the capture is refused.
    std::vector<std::uint32_t> vecChannels = m_Options.Channels.vecIndices;
    if (m_Options.Channels.bAll) {
        vecChannels.clear();
        for (std::uint32_t c = 0; c < dwCount; ++c) {
            vecChannels.push_back(c);
        }
    }
    for (const std::uint32_t dwChannel : vecChannels) {
        // The count is at least 1 here, so the "dwCount - 1" in the message cannot wrap around.
        if (dwChannel >= dwCount) {
            m_Err << "audcap: board " << dwBoard << " has no channel " << dwChannel << ": it has channels 0-"
                  << dwCount - 1 << "\n";
            return false;
        }
        // The two vectors grow together, so that one index means the same channel in both;
        // CheckOneFormat depends on it.
        m_vecChannels.push_back({dwBoard, dwChannel});
        m_vecCurrent.push_back(vecFormats[dwChannel]);
    }
    return true;
}

// Comparing each channel with the first is enough, since all equal to the first are equal to each
// other. A value given as an option applies to every channel and is not compared. With 8000 Hz and
// 16000 Hz, both at 16 bits, the message asks for --rate alone.
bool CCapturePlan::CheckOneFormat()
{
    for (std::size_t i = 1; i < m_vecChannels.size(); ++i) {
        const bool bRateDiffers =
            !m_Options.optSampleFreq && m_vecCurrent[i].dwSampleFreq != m_vecCurrent[0].dwSampleFreq;
        const bool bBitsDiffer =
            !m_Options.optBitsPerSample && m_vecCurrent[i].dwBitsPerSample != m_vecCurrent[0].dwBitsPerSample;
        if (bRateDiffers || bBitsDiffer) {
            const auto Format = [](const CAPTURE_FORMAT& format) {
                return std::to_string(format.dwSampleFreq) + " Hz, " + std::to_string(format.dwBitsPerSample) + " bits";
            };
            m_Err << "audcap: the channels are set to different formats (" << Where(m_vecChannels[0].dwBoard, m_vecChannels[0].dwChannel)
                  << ": " << Format(m_vecCurrent[0]) << "; " << Where(m_vecChannels[i].dwBoard, m_vecChannels[i].dwChannel)
                  << ": " << Format(m_vecCurrent[i]) << "), and a capture has one: give "
                  << (bRateDiffers && bBitsDiffer ? "--rate and --bits" : bRateDiffers ? "--rate" : "--bits") << "\n";
            return false;
        }
    }
    return true;
}

// Stops at the first channel that refuses; the calls made before it are not undone here.
bool CCapturePlan::SetGain()
{
    if (!m_Options.optGain) {
        return true;
    }
    for (const CAPTURE_CHANNEL& channel : m_vecChannels) {
        if (!Aud3SetGain(channel.dwBoard, channel.dwChannel, *m_Options.optGain)) {
            CErrorText::ReportFailure(m_Err, "Aud3SetGain(board " + std::to_string(channel.dwBoard) + ", channel " +
                                                 std::to_string(channel.dwChannel) + ", " +
                                                 std::to_string(*m_Options.optGain) + ")");
            return false;
        }
    }
    return true;
}

bool CCapturePlan::ReadInterval(std::uint32_t dwBoard, std::uint32_t& dwInterval)
{
    if (m_Options.optInterval) {
        dwInterval = *m_Options.optInterval;
        return true;
    }
    // Zero counts as a failure because Prepare divides by the interval.
    if (!Aud5GetNotificationPeriod(dwBoard, &dwInterval) || dwInterval == 0) {
        CErrorText::ReportFailure(m_Err, "Aud5GetNotificationPeriod(board " + std::to_string(dwBoard) + ")");
        return false;
    }
    return true;
}

// Meant to run once per plan: the channels are appended, so a second call would add them again.
bool CCapturePlan::Prepare(const CDeviceChoice& device)
{
    std::vector<std::uint32_t> vecBoards;
    if (!ResolveBoards(device, vecBoards)) {
        return false;
    }
    for (const std::uint32_t dwBoard : vecBoards) {
        if (!AddBoardChannels(dwBoard)) {
            return false;
        }
    }
    if (m_vecChannels.size() > AUDCAP_STREAM_CHANNELS_MAX) {
        m_Err << "audcap: " << m_vecChannels.size() << " channels were chosen; a capture takes at most "
              << AUDCAP_STREAM_CHANNELS_MAX << "\n";
        return false;
    }
    std::uint32_t dwInterval = 0;
    // The order counts: the formats are compared before any gain is set, so a mismatch leaves the
    // card's gains as they were. The interval of the first board stands for all of them, and
    // serves only to size the ring.
    if (!CheckOneFormat() || !SetGain() || !ReadInterval(vecBoards.front(), dwInterval)) {
        return false;
    }
    m_Config.dwSize = sizeof(m_Config);
    m_Config.dwChannelCount = static_cast<std::uint32_t>(m_vecChannels.size());
    // Points into the vector, which must not change while the configuration is in use.
    m_Config.pChannels = m_vecChannels.data();
    // A 0 in these three fields means that the option was not given. The interval read from the
    // card is not put in its place.
    m_Config.dwSampleFreq = m_Options.optSampleFreq.value_or(0);
    m_Config.dwBitsPerSample = m_Options.optBitsPerSample.value_or(0);
    m_Config.dwIntervalMs = m_Options.optInterval.value_or(0);
    // Rounds up so that the ring covers at least RING_MS within the bounds: 300 ms gives (2000 +
    // 299) / 300 = 7 periods, or 2100 ms, where plain division would give 6 and only 1800 ms.
    m_Config.dwPeriods = std::clamp((RING_MS + dwInterval - 1) / dwInterval, RING_PERIODS_MIN, RING_PERIODS_MAX);
    m_Config.dwMethod = m_Options.eMethod == ECaptureMethod::Event ? CAPTURE_METHOD_EVENT : CAPTURE_METHOD_CALLBACK;
    m_Config.dwStampMode = AUDCAP_STREAM_STAMPS_TIME;
    return true;
}
