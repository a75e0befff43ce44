// The output under libsndfile's FLAC encoder: passes every byte through and counts the samples
// of the frames that went by, so that the stream's header can be given that count while the
// file is still being written. The encoder writes the count only when it finishes, so without
// this a recorder that is killed leaves a FLAC file that says it holds nothing.
#pragma once

#include <cstdint>
#include <memory>

#include "byte_output.h"

class CFlacOutput : public CByteOutput {
public:
    explicit CFlacOutput(std::unique_ptr<CByteOutput> pOutput);

    bool Write(const void* pData, std::size_t nBytes) override;
    bool Seek(std::uint64_t qwPosition) override;
    std::uint64_t Position() const override { return m_pOutput->Position(); }
    std::uint64_t Length() const override { return m_pOutput->Length(); }
    bool Close() override;

    // Samples per channel in the frames written so far.
    std::uint64_t Samples() const { return m_qwSamples; }
    // Writes Samples() into the header's sample count, leaving the position as it was.
    bool WriteSampleCount();

    // The samples of the frame whose header starts at pbyFrame, or 0 when it is not one.
    static std::uint32_t FrameSamples(const std::uint8_t* pbyFrame, std::size_t nBytes);

private:
    bool Failed();

    std::unique_ptr<CByteOutput> m_pOutput;
    std::uint64_t m_qwSamples;
    std::uint8_t m_byCountHigh;  // the header's byte that shares its bits with the count's top
    bool m_bCountSeen;
};
