// Lifecycle states of a component and the state masks with which callers name the states in
// which an operation is allowed (one bit per state: bit n stands for state n).
#pragma once

#include <cstdint>

inline constexpr std::uint32_t CAP_STATE_NONE = 0;   // nothing acquired
inline constexpr std::uint32_t CAP_STATE_SETUP = 1;  // resources acquired, not running
inline constexpr std::uint32_t CAP_STATE_RUN = 2;    // running

inline constexpr std::uint32_t CAP_MASK_NONE = 1u << CAP_STATE_NONE;
inline constexpr std::uint32_t CAP_MASK_SETUP = 1u << CAP_STATE_SETUP;
inline constexpr std::uint32_t CAP_MASK_RUN = 1u << CAP_STATE_RUN;
inline constexpr std::uint32_t CAP_MASK_SETUP_RUN = CAP_MASK_SETUP | CAP_MASK_RUN;
inline constexpr std::uint32_t CAP_MASK_ALL = CAP_MASK_NONE | CAP_MASK_SETUP | CAP_MASK_RUN;

static_assert(CAP_MASK_NONE == 1 && CAP_MASK_SETUP == 2 && CAP_MASK_RUN == 4);
static_assert(CAP_MASK_SETUP_RUN == 6 && CAP_MASK_ALL == 7);
