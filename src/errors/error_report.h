// The published error manager and the report helpers that reach it.
#pragma once

#include <cstdint>

#include "errors/error_manager.h"

#if defined(__GNUC__) || defined(__clang__)
#define AUDCAP_PRINTF_FORMAT(nFormat, nFirstArg) __attribute__((format(printf, nFormat, nFirstArg)))
#else
#define AUDCAP_PRINTF_FORMAT(nFormat, nFirstArg)
#endif

// Null until the process-attach handler publishes the process-wide manager; never reset after.
extern CErrorManagerBase* g_pErrorManager;

// Report on g_pErrorManager with the same arguments; Report's result, or 0 (nothing recorded)
// while no manager is published.
int ErrReport(std::uint32_t dwCode, std::uint32_t dwSubCode, const char* pszMessage, const char* pszFunction);

// The manager's other operations for the device object, with the same rule: while no manager
// is published nothing is stored, and the result is 0.
// BuildRecord with the current function name; without a manager the record is only zeroed.
void ErrBuildRecord(ERROR_RECORD* pRecord, std::uint32_t dwCode);
int ErrPushRecord(const ERROR_RECORD* pRecord);
// PopRecord; without a manager the buffer is zeroed, as for an empty ring.
int ErrPopRecord(ERROR_RECORD* pBuffer);
int ErrCanTakeDriverRecord();

// Formats the message (cut at 127 characters), then Report(dwCode, 0, message, current
// function name). Report's result, or 0 (nothing recorded) while no manager is published.
int ErrReportF(std::uint32_t dwCode, const char* pszFormat, ...) AUDCAP_PRINTF_FORMAT(2, 3);
