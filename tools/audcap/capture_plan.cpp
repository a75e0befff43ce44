// What a capture asks of the boards, and the calls that set it.
#include "capture_plan.h"

#include <string>

#include "audcap/audcap.h"
#include "device_choice.h"
#include "error_text.h"
#include "wav_writer.h"

namespace {

std::string Call(const char* pszFunction, std::uint32_t dwBoard, std::uint32_t dwChannel)
{
    return std::string(pszFunction) + "(board " + std::to_string(dwBoard) + ", channel " + std::to_string(dwChannel);
}

std::string Call(const char* pszFunction, std::uint32_t dwBoard, std::uint32_t dwChannel, std::uint32_t dwValue)
{
    return Call(pszFunction, dwBoard, dwChannel) + ", " + std::to_string(dwValue) + ")";
}

}  // namespace

CCapturePlan::CCapturePlan(const CAPTURE_OPTIONS& options, std::ostream& err)
    : m_Options(options), m_Err(err), m_dwInterval(0), m_nEnabled(0)
{
}

bool CCapturePlan::SetProperties(std::uint32_t dwBoard, std::uint32_t dwChannel)
{
    if (m_Options.optSampleFreq && !Aud3SetSampleFreq(dwBoard, dwChannel, *m_Options.optSampleFreq)) {
        CErrorText::ReportFailure(m_Err, Call("Aud3SetSampleFreq", dwBoard, dwChannel, *m_Options.optSampleFreq));
        return false;
    }
    if (m_Options.optBitsPerSample && !Aud3SetBitsPerSample(dwBoard, dwChannel, *m_Options.optBitsPerSample)) {
        CErrorText::ReportFailure(m_Err, Call("Aud3SetBitsPerSample", dwBoard, dwChannel, *m_Options.optBitsPerSample));
        return false;
    }
    if (m_Options.optGain && !Aud3SetGain(dwBoard, dwChannel, *m_Options.optGain)) {
        CErrorText::ReportFailure(m_Err, Call("Aud3SetGain", dwBoard, dwChannel, *m_Options.optGain));
        return false;
    }
    return true;
}

bool CCapturePlan::ReadFormat(CAPTURE_CHANNEL& channel)
{
    if (!Aud3GetSampleFreq(channel.dwBoard, channel.dwChannel, &channel.dwSampleFreq)) {
        CErrorText::ReportFailure(m_Err, Call("Aud3GetSampleFreq", channel.dwBoard, channel.dwChannel) + ")");
        return false;
    }
    if (!Aud3GetBitsPerSample(channel.dwBoard, channel.dwChannel, &channel.dwBitsPerSample)) {
        CErrorText::ReportFailure(m_Err, Call("Aud3GetBitsPerSample", channel.dwBoard, channel.dwChannel) + ")");
        return false;
    }
    if (!CWavWriter::IsSupportedBits(channel.dwBitsPerSample)) {
        m_Err << "audcap: board " << channel.dwBoard << " channel " << channel.dwChannel << " delivers "
              << channel.dwBitsPerSample << "-bit samples; WAV files here take 8, 16, 24 or 32 bits\n";
        return false;
    }
    if (channel.dwSampleFreq == 0) {
        m_Err << "audcap: board " << channel.dwBoard << " channel " << channel.dwChannel
              << " reports a sample frequency of 0 Hz\n";
        return false;
    }
    return true;
}

bool CCapturePlan::Prepare(const CDeviceChoice& device)
{
    for (const std::uint32_t dwBoard : m_Options.vecBoards) {
        if (dwBoard >= device.BoardCount()) {
            m_Err << "audcap: board " << dwBoard << " does not exist: the system has " << device.BoardCount()
                  << (device.BoardCount() == 1 ? " board\n" : " boards\n");
            return false;
        }
    }
    if (m_Options.optInterval && !Aud3SetCallbackInterval(*m_Options.optInterval)) {
        CErrorText::ReportFailure(m_Err, "Aud3SetCallbackInterval(" + std::to_string(*m_Options.optInterval) + ")");
        return false;
    }
    for (const std::uint32_t dwBoard : m_Options.vecBoards) {
        for (const std::uint32_t dwChannel : m_Options.vecChannels) {
            if (!SetProperties(dwBoard, dwChannel)) {
                return false;
            }
            CAPTURE_CHANNEL channel{dwBoard, dwChannel, 0, 0};
            if (!ReadFormat(channel)) {
                return false;
            }
            m_Map.Add(dwBoard, dwChannel, static_cast<int>(m_vecChannels.size()));
            m_vecChannels.push_back(channel);
        }
    }
    // Only for the time-out of a capture that waits for its duration: a board that does not
    // report its interval is given the longest one the tool expects.
    if (!Aud5GetNotificationPeriod(m_Options.vecBoards.front(), &m_dwInterval)) {
        m_dwInterval = 0;
    }
    return true;
}

bool CCapturePlan::EnableChannels()
{
    for (const CAPTURE_CHANNEL& channel : m_vecChannels) {
        if (!Aud3SetCaptureEnable(channel.dwBoard, channel.dwChannel, 1)) {
            CErrorText::ReportFailure(m_Err, Call("Aud3SetCaptureEnable", channel.dwBoard, channel.dwChannel, 1));
            return false;
        }
        ++m_nEnabled;
    }
    return true;
}

void CCapturePlan::DisableChannels()
{
    for (std::size_t i = 0; i < m_nEnabled; ++i) {
        const CAPTURE_CHANNEL& channel = m_vecChannels[i];
        if (!Aud3SetCaptureEnable(channel.dwBoard, channel.dwChannel, 0)) {
            CErrorText::ReportFailure(m_Err, Call("Aud3SetCaptureEnable", channel.dwBoard, channel.dwChannel, 0));
        }
    }
    m_nEnabled = 0;
}
