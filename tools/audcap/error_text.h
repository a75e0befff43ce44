// The reasons behind a failed library call, read from the error ring and written as text.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "audcap/audcap.h"

class CErrorText {
public:
    // Fetches the records that the last call left, oldest first, up to the end mark. False when
    // the ring cannot be read at all (no device could be opened).
    static bool Drain(std::vector<ERROR_RECORD>& vecRecords);

    // The library's own name of a code it reports ("ERR_INVALID_STATE"), or empty.
    static std::string CodeName(std::uint32_t dwCode);

    // One line: "0x48000A00 ERR_INVALID_STATE [Aud3SetCaptureMethod] At Aud3SetCaptureMethod ...".
    static std::string FormatRecord(const ERROR_RECORD& record);

    // True when the record says that no kernel device could be opened.
    static bool IsDeviceOpenError(const ERROR_RECORD& record);

    // "audcap: <what> failed", then one indented line per record of the ring.
    static void ReportFailure(std::ostream& err, const std::string& strWhat);
    static void ReportFailure(std::ostream& err, const std::string& strWhat, const std::vector<ERROR_RECORD>& vecRecords,
                              bool bRingRead);
};
