// The names every process of the card shares, system-wide. A test process reaches them only in
// a lock directory of its own (tests/support/lock_directory.cpp), never a user's; a test of the
// DLL, which sees only the DLL, includes this header alone.
#pragma once

inline constexpr const char* INIT_MUTEX_NAME = "TQ8_INIT_MUTEX";
inline constexpr const char* I2C_MUTEX_NAME = "TQ8_I2C_MUTEX";
