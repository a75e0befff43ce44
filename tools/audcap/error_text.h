// The reasons behind a failed library call, read from the error ring and written as text.
#pragma once

#include <ostream>
#include <string>

#include "client/error_records.h"

class CErrorText {
public:
    // "audcap: <what> failed", then one indented line per record of the ring.
    static void ReportFailure(std::ostream& err, const std::string& strWhat);
    static void ReportFailure(std::ostream& err, const std::string& strWhat, const CErrorRecords& records);
};
