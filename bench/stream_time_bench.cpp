// The error of capture times, in one run: the stream's time of each period's first frame
// against the virtual card's own schedule (the truth: the run's start plus k intervals), beside
// GStreamer alsasrc's buffer times on the build's `audcap` ALSA device (16 channels, 48 kHz,
// 10 ms), which have no truth to meet in the pipeline's clock and are measured against the
// straight line that fits them best. alsasrc runs as a user starts it, with an ALSA
// configuration of the run's own that loads the build's plugin; the row is skipped, with the
// reason, when gst-launch-1.0 or the plugin is missing.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "audcap/stream.h"
#include "audcap/virtual_card.h"
#include "bench_support.h"

namespace audcap_bench {

namespace {

constexpr std::uint32_t RATE = 48000;
constexpr std::uint32_t INTERVAL_MS = 10;
constexpr std::uint32_t PERIOD = RATE * INTERVAL_MS / 1000;
constexpr std::uint32_t CHANNELS = 16;
constexpr std::uint32_t PERIODS = 300;  // three seconds

struct ERRORS {
    double dRmsUs = 0;
    double dWorstUs = 0;
};

ERRORS Summarise(const std::vector<double>& vecErrorsNs)
{
    ERRORS errors;
    for (const double dError : vecErrorsNs) {
        errors.dRmsUs += dError * dError;
        errors.dWorstUs = std::max(errors.dWorstUs, std::fabs(dError) / 1000);
    }
    errors.dRmsUs = std::sqrt(errors.dRmsUs / static_cast<double>(vecErrorsNs.size())) / 1000;
    return errors;
}

// The stream's error of each period's first frame against the card's schedule; false with the
// reason when the stream did not run.
bool StreamErrors(std::vector<double>* pvecErrorsNs, std::string* pstrWhy)
{
    if (!audcap::InstallVirtualCard({}, AUD_DEVICE_NAME)) {
        *pstrWhy = "the virtual card could not be installed";
        return false;
    }
    std::vector<AUDCAP_STREAM_CHANNEL> channels;
    for (std::uint32_t c = 0; c < CHANNELS; ++c) {
        channels.push_back({0, c});
    }
    AUDCAP_STREAM_CONFIG config{};
    config.dwSize = sizeof(config);
    config.dwChannelCount = CHANNELS;
    config.pChannels = channels.data();
    config.dwSampleFreq = RATE;
    config.dwBitsPerSample = 16;
    config.dwIntervalMs = INTERVAL_MS;
    config.dwPeriods = 32;
    config.dwMethod = CAPTURE_METHOD_CALLBACK;
    config.dwStampMode = AUDCAP_STREAM_STAMPS_TIME;
    audcap::CStream stream;
    if (stream.Open(config, pstrWhy) == AUDCAP_STREAM_OK) {
        audcap::VCARD_DIRECT_BLOCK block{audcap::VCARD_DIRECT_SCHEDULE, {0, 0, 0}, 0};
        Aud3Control(AUD_CMD_DIRECT, &block, sizeof(block), &block, sizeof(block), nullptr);
        const auto llStartNs = static_cast<std::int64_t>(block.dwArg[0] | static_cast<std::uint64_t>(block.dwArg[1]) << 32) * 1000;
        std::vector<std::int16_t> frames(static_cast<std::size_t>(PERIOD) * CHANNELS);
        for (std::uint32_t i = 0; i < PERIODS; ++i) {
            AUDCAP_STREAM_READ_INFO info{};
            info.dwSize = sizeof(info);
            std::uint32_t dwRead = 0;
            if (stream.ReadTimed(frames.data(), PERIOD, 2000, &dwRead, &info) != AUDCAP_STREAM_OK ||
                (info.dwFlags & AUDCAP_STREAM_TIME_VALID) == 0) {
                *pstrWhy = "the stream's read failed";
                break;
            }
            const std::int64_t llTruth = llStartNs + static_cast<std::int64_t>(info.qwFirstFrame / PERIOD) * INTERVAL_MS * 1000000;
            pvecErrorsNs->push_back(static_cast<double>(info.llFirstFrameMonotonicNs - llTruth));
        }
        stream.Close();
    }
    audcap::UninstallVirtualCard(AUD_DEVICE_NAME);
    return pvecErrorsNs->size() == PERIODS;
}

// alsasrc's buffer times on the audcap device, off the line that fits them best; false with the
// reason when they could not be had.
bool AlsasrcErrors(std::vector<double>* pvecErrorsNs, std::string* pstrWhy)
{
#ifndef AUDCAP_ALSA_BUILD_CONF
    *pstrWhy = "the build has no ALSA device";
    return false;
#else
    if (std::system("command -v gst-launch-1.0 >/dev/null 2>&1") != 0) {
        *pstrWhy = "gst-launch-1.0 is not installed";
        return false;
    }
    // A folder of the run's own: alsa-lib's configuration without its hooks (which would load
    // the machine's and the user's files), then the build's device; HOME and the caches there.
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "audcap_bench_alsasrc";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder / "home");
    std::ofstream(folder / "alsa.conf") << "</usr/share/alsa/alsa.conf>\n!@hooks []\n<" AUDCAP_ALSA_BUILD_CONF ">\n";
    const char* pszLockDir = std::getenv("AUDCAP_LOCK_DIR");
    const std::string strCommand =
        "env ALSA_CONFIG_PATH=" + (folder / "alsa.conf").string() + " HOME=" + (folder / "home").string() +
        " XDG_CACHE_HOME=" + (folder / "home/.cache").string() + " XDG_CONFIG_HOME=" +
        (folder / "home/.config").string() + " AUDCAP_LOCK_DIR=" + (pszLockDir != nullptr ? pszLockDir : (folder / "locks").string()) +
        " gst-launch-1.0 -v alsasrc device=audcap:QUIET=1 provide-clock=false num-buffers=" + std::to_string(PERIODS) +
        " latency-time=10000 buffer-time=80000 ! audio/x-raw,format=S16LE,rate=48000,channels=16 !"
        " fakesink silent=false 2>&1";
    FILE* pPipe = popen(strCommand.c_str(), "r");
    if (pPipe == nullptr) {
        *pstrWhy = "gst-launch-1.0 could not be started";
        return false;
    }
    std::vector<double> vecPtsNs;
    char szLine[4096];
    while (std::fgets(szLine, sizeof(szLine), pPipe) != nullptr) {
        const char* pszPts = std::strstr(szLine, "pts: ");
        unsigned uHours = 0, uMinutes = 0, uSeconds = 0, uNs = 0;
        if (pszPts != nullptr && std::sscanf(pszPts, "pts: %u:%u:%u.%u", &uHours, &uMinutes, &uSeconds, &uNs) == 4) {
            vecPtsNs.push_back(((uHours * 60.0 + uMinutes) * 60.0 + uSeconds) * 1e9 + uNs);
        }
    }
    pclose(pPipe);
    std::filesystem::remove_all(folder);
    if (vecPtsNs.size() < PERIODS / 2) {
        *pstrWhy = "alsasrc gave " + std::to_string(vecPtsNs.size()) + " buffer times";
        return false;
    }
    // The least-squares line through (buffer, time), and each time's distance from it.
    const double dN = static_cast<double>(vecPtsNs.size());
    double dSumX = 0, dSumY = 0, dSumXX = 0, dSumXY = 0;
    for (std::size_t i = 0; i < vecPtsNs.size(); ++i) {
        const double dX = static_cast<double>(i);
        dSumX += dX;
        dSumY += vecPtsNs[i];
        dSumXX += dX * dX;
        dSumXY += dX * vecPtsNs[i];
    }
    const double dSlope = (dN * dSumXY - dSumX * dSumY) / (dN * dSumXX - dSumX * dSumX);
    const double dIntercept = (dSumY - dSlope * dSumX) / dN;
    for (std::size_t i = 0; i < vecPtsNs.size(); ++i) {
        pvecErrorsNs->push_back(vecPtsNs[i] - (dIntercept + dSlope * static_cast<double>(i)));
    }
    return true;
#endif
}

void BM_CaptureTimeError(benchmark::State& state)
{
    for (auto _ : state) {
        std::vector<double> vecStream;
        std::vector<double> vecAlsasrc;
        std::string strWhy;
        if (!StreamErrors(&vecStream, &strWhy) || !AlsasrcErrors(&vecAlsasrc, &strWhy)) {
            state.SkipWithError(strWhy.c_str());
            return;
        }
        const ERRORS stream = Summarise(vecStream);
        const ERRORS alsasrc = Summarise(vecAlsasrc);
        ReportRatio(state, "", stream.dRmsUs, alsasrc.dRmsUs);
        ReportRatio(state, "_worst", stream.dWorstUs, alsasrc.dWorstUs);
    }
}
BENCHMARK(BM_CaptureTimeError)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

}  // namespace audcap_bench
