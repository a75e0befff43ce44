// The output under libsndfile's RF64 writer for a WAV file of one or two channels: while the
// file is plain RIFF (below 4 GiB), each header written is given the plain PCM format chunk in
// place of the writer's extensible one, so that every WAV reader takes it (Python's wave
// module before 3.12 does not take the extensible form), as arecord writes such files. The
// extensible chunk's extra bytes become a JUNK chunk, so nothing else moves, and a header the
// writer makes RF64 past 4 GiB goes out as it is.
#pragma once

#include <cstdint>
#include <memory>

#include "byte_output.h"

class CPlainWavOutput : public CByteOutput {
public:
    explicit CPlainWavOutput(std::unique_ptr<CByteOutput> pOutput);

    bool Write(const void* pData, std::size_t nBytes) override;
    bool Seek(std::uint64_t qwPosition) override { return m_pOutput->Seek(qwPosition) || Failed(); }
    std::uint64_t Position() const override { return m_pOutput->Position(); }
    std::uint64_t Length() const override { return m_pOutput->Length(); }
    bool Close() override { return m_pOutput->Close() || Failed(); }

    // A RIFF header (from its first byte) with its extensible format chunk of one or two
    // integer channels of up to 16 bits made plain; false, and left as it is, when it has none.
    static bool MakePlain(std::uint8_t* pbyHeader, std::size_t nBytes);

private:
    bool Failed();

    std::unique_ptr<CByteOutput> m_pOutput;
};
