// The reasons behind a failed library call, read from the error ring and written as text.
#include "error_text.h"

void CErrorText::ReportFailure(std::ostream& err, const std::string& strWhat)
{
    ReportFailure(err, strWhat, CErrorRecords::Drain());
}

void CErrorText::ReportFailure(std::ostream& err, const std::string& strWhat, const CErrorRecords& records)
{
    err << "audcap: " << strWhat << " failed\n";
    for (const ERROR_RECORD& record : records.Records()) {
        err << "  " << ErrorRecordText(record) << "\n";
    }
    if (!records.RingRead()) {
        err << "  " << ERROR_RING_UNREADABLE_TEXT << "\n";
    } else if (records.Records().empty()) {
        err << "  " << ERROR_NO_REASON_TEXT << "\n";
    }
}
