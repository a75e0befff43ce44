// The calendar both backends' time conversions accept: its years and the check of local
// calendar fields. Internal to the platform layer.
#pragma once

#include "platform/system_time.h"

inline constexpr int PLAT_FIRST_YEAR = 1601;
inline constexpr int PLAT_LAST_YEAR = 30827;

// True when the fields of local (wDayOfWeek and lBiasMinutes aside) name a time in those
// years: month 1-12, day within the month, hour 0-23, minute and second 0-59, milliseconds
// 0-999.
bool PlatIsValidLocalTime(const PLAT_LOCAL_TIME& local);
