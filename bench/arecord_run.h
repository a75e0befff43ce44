// arecord as the peer of the tool's recorder and logger in the benchmarks: a run of the build's
// ALSA device writing one WAV file per channel (arecord -I), its CPU time from its rusage.
#pragma once

#include <cstdint>
#include <filesystem>

namespace audcap_bench {

#ifdef AUDCAP_ALSA_BUILD_CONF
// CPU seconds of an arecord run of dwChannels channels of 48 kHz 16-bit audio of the virtual
// card for dwSeconds at a period of dwIntervalMs, from its start to its end, or 0.
double ArecordCpuSeconds(std::uint32_t dwChannels, std::uint32_t dwIntervalMs, std::uint32_t dwSeconds,
                         const std::filesystem::path& folder);
#endif

}  // namespace audcap_bench
