// What `audcap log` is told beyond what a capture is (boards, channels, format, interval, file
// format, interleaving and the folder, kept in CAPTURE_OPTIONS): the segment grid, the name
// pattern, how long audio may wait in memory while the disk refuses it, the journal, the hook,
// retention and the silence alarm.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The clock whose hours (and other multiples of the segment length) segments begin on.
enum class ELogClock { Utc, Local };

struct LOG_OPTIONS {
    double dblSegmentSeconds = 3600;
    ELogClock eClock = ELogClock::Utc;
    std::string strName;            // a valid CLogNamePattern, the layout's preset by default
    double dblBufferSeconds = 60;   // audio kept in memory while writing fails
    std::string strJournal;         // empty: journal.jsonl in the folder
    std::vector<std::string> vecHook;  // program and arguments (SplitCommand); empty: none
    double dblHookTimeoutSeconds = 60;
    std::optional<double> optMaxAgeSeconds;   // delete finished segments older than this
    std::optional<double> optMinFreeMb;       // delete the oldest while less is free
    double dblSilenceDbfs = -60;              // a channel below this is silent
    std::optional<double> optSilenceSeconds;  // for this long: an alarm; none: no alarms
    std::string strMetrics;                   // [ADDRESS:]PORT of the metrics; empty: none
};
