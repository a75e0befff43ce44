// Interlocked increment and decrement (interlocked.h) through the system's interlocked
// operations, whose 32-bit LONG is the same object as the layer's int32_t.
#include "platform/interlocked.h"

#include "platform/win32/windows_headers.h"

static_assert(sizeof(LONG) == sizeof(std::int32_t), "LONG is 32-bit on Windows");

std::int32_t PlatInterlockedIncrement(std::int32_t volatile* plValue)
{
    return InterlockedIncrement(reinterpret_cast<LONG volatile*>(plValue));
}

std::int32_t PlatInterlockedDecrement(std::int32_t volatile* plValue)
{
    return InterlockedDecrement(reinterpret_cast<LONG volatile*>(plValue));
}
