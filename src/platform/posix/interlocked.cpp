// Interlocked increment and decrement (interlocked.h) over the compiler's atomic built-ins,
// which accept the volatile operand the interface takes.
#include "platform/interlocked.h"

std::int32_t PlatInterlockedIncrement(std::int32_t volatile* plValue)
{
    return __atomic_add_fetch(plValue, 1, __ATOMIC_SEQ_CST);
}

std::int32_t PlatInterlockedDecrement(std::int32_t volatile* plValue)
{
    return __atomic_sub_fetch(plValue, 1, __ATOMIC_SEQ_CST);
}
