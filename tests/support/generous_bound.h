/* The one bound of the tests' waits for something that must happen, in C for the test programs
 * written in C and as constants for C++. Long enough that a loaded two-core machine running a
 * sanitizer build never reaches it while the awaited thing does happen; short enough that a
 * wait that never ends fails its test with a report, well inside CTest's limit of 120 s a test. */
#pragma once

#define AUDCAP_TEST_GENEROUS_MS 60000

#ifdef __cplusplus

#include <chrono>
#include <cstdint>

namespace audcap_test {

inline constexpr std::uint32_t GENEROUS_MS = AUDCAP_TEST_GENEROUS_MS;
inline constexpr std::chrono::milliseconds GENEROUS{GENEROUS_MS};

}  // namespace audcap_test

#endif
