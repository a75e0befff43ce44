// A time zone (TZ) in force for the length of a test, the previous one restored after it, so
// that no test leaves its zone to the tests that run after it in the same process.
#pragma once

#include <stdlib.h>
#include <time.h>

#include <optional>
#include <string>

namespace audcap_test {

class CTimeZoneScope {
public:
    explicit CTimeZoneScope(const char* pszZone)
    {
        if (const char* pszOld = getenv("TZ")) {
            m_Saved = pszOld;
        }
        Put(pszZone);
    }
    ~CTimeZoneScope() { Put(m_Saved ? m_Saved->c_str() : nullptr); }
    CTimeZoneScope(const CTimeZoneScope&) = delete;
    CTimeZoneScope& operator=(const CTimeZoneScope&) = delete;

private:
    static void Put(const char* pszZone)
    {
#ifdef _WIN32
        _putenv_s("TZ", pszZone ? pszZone : "");
        _tzset();
#else
        if (pszZone) {
            setenv("TZ", pszZone, 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
#endif
    }
    std::optional<std::string> m_Saved;
};

}  // namespace audcap_test
