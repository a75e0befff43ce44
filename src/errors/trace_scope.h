// The trace scope: names the current function for the length of a call.
#pragma once

#include <cstdint>

class CErrorManagerBase;

// With a manager: construction empties its ring when bClear is non-zero (locked), then sets
// the current function name (null = empty); destruction sets the empty name. The name that
// was current before is not restored, so closing an inner scope leaves the name empty. With a
// null manager nothing happens at either end.
class CTraceScope {
public:
    CTraceScope(CErrorManagerBase* pManager, const char* pszFunction, std::int32_t bClear);
    CTraceScope(const CTraceScope&) = delete;
    CTraceScope& operator=(const CTraceScope&) = delete;
    virtual ~CTraceScope();

private:
    CErrorManagerBase* m_pManager;
};
