// The failures of audcap.Stream as C++ exceptions, which the module turns into its Python
// exceptions (audcap.Error, audcap.Overrun) carrying the same values.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "audcap/stream.h"

// The stream refused: nResult is the AUDCAP_STREAM_* result, the text its reason.
class CPyStreamError : public std::runtime_error {
public:
    CPyStreamError(std::int32_t nResult, const std::string& strReason)
        : std::runtime_error(strReason), m_nResult(nResult)
    {
    }
    std::int32_t Result() const { return m_nResult; }

private:
    std::int32_t m_nResult;
};

// The reader fell behind: qwDropped frames from index qwFirstFrame on were lost.
class CPyOverrun : public CPyStreamError {
public:
    CPyOverrun(std::uint64_t qwFirstFrame, std::uint64_t qwDropped)
        : CPyStreamError(AUDCAP_STREAM_OVERRUN, std::to_string(qwDropped) + " frames dropped from frame " +
                                                    std::to_string(qwFirstFrame) + " on: the reader fell behind"),
          m_qwFirstFrame(qwFirstFrame), m_qwDropped(qwDropped)
    {
    }
    std::uint64_t FirstFrame() const { return m_qwFirstFrame; }
    std::uint64_t Dropped() const { return m_qwDropped; }

private:
    std::uint64_t m_qwFirstFrame;
    std::uint64_t m_qwDropped;
};
