// Interlocked increment and decrement of a signed 32-bit value: atomic, sequentially
// consistent, and each returns the new value.
#pragma once

#include <cstdint>

std::int32_t PlatInterlockedIncrement(std::int32_t volatile* plValue);
std::int32_t PlatInterlockedDecrement(std::int32_t volatile* plValue);
