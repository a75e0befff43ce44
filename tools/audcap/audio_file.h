// One audio file of the card's samples, written with libsndfile over a CByteOutput: WAV (RF64
// when it may pass 4 GiB), RF64, W64, FLAC or CAF. The samples given are the card's: 8-bit
// unsigned or 16-bit signed little-endian, interleaved across the file's channels.
//
// Samples are gathered in a pending block and written in one piece when it is full and at
// every Refresh, which also brings the header up to date (for FLAC, the sample count of the
// frames encoded so far); a recorder that calls Refresh once a second and is then killed
// leaves a file whose header covers all but the last second. Where
// the container has a broadcast-WAV chunk, it carries the capture time of the first sample.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "byte_output.h"
#include "capture_time.h"
#include "flac_output.h"
#include "options.h"

struct sf_private_tag;

// The container libsndfile writes.
enum class EContainer {
    Wav,       // RIFF/WAVE with a plain PCM format chunk, which every reader takes
    Rf64Auto,  // RF64 that libsndfile writes as RIFF/WAVE while the file is below 4 GiB
    Rf64,
    W64,
    Flac,
    Caf,
};

// WAV cannot pass 4 GiB. A WAV file whose size is bounded below that (qwMaxDataBytes, from a
// set duration or segment length) is plain WAV; any other goes as RF64 that stays WAV while it
// is small, and becomes RF64, never a wrapped size, when it grows past the limit. (The RF64
// writer's extensible format chunk, which some readers such as Python's wave module before
// 3.12 do not take, is made plain for one or two channels while the file is WAV.)
EContainer ChooseContainer(EFileFormat eFormat, std::optional<std::uint64_t> optMaxDataBytes);

// Why no file of the format holds nChannels channels (FLAC holds at most 8); empty when one does.
std::string FormatRefusal(EFileFormat eFormat, std::size_t nChannels);

// The extension of a format's files, with its dot.
const char* FormatExtension(EFileFormat eFormat);

struct AUDIO_FILE_FORMAT {
    EContainer eContainer;
    std::uint32_t dwSampleFreq;
    std::uint32_t dwBitsPerSample;  // 8 or 16
    std::uint32_t dwChannels;
};

class CAudioFile {
public:
    CAudioFile();
    ~CAudioFile();
    CAudioFile(const CAudioFile&) = delete;
    CAudioFile& operator=(const CAudioFile&) = delete;

    // Writes the header onto pOutput, named strName in messages. llStartNs (0: none) is the
    // capture time of the first sample, written with strDescription where the container has a
    // broadcast-WAV chunk. nPendingBytes: how much the pending block holds.
    bool Open(std::unique_ptr<CByteOutput> pOutput, const std::string& strName, const AUDIO_FILE_FORMAT& format,
              std::int64_t llStartNs, const std::string& strDescription, std::size_t nPendingBytes);
    // The same with the first sample's broadcast time as a capture's time line gives it.
    bool Open(std::unique_ptr<CByteOutput> pOutput, const std::string& strName, const AUDIO_FILE_FORMAT& format,
              const BROADCAST_TIME& start, const std::string& strDescription, std::size_t nPendingBytes);

    // Room for nBytes of samples (at most PendingCapacity()) at the end of the pending block,
    // for the caller to fill; the block is written out first if they do not fit. Null after a
    // failed write. Commit then says how many bytes of it (at most nBytes) were filled.
    std::uint8_t* Room(std::size_t nBytes);
    void Commit(std::size_t nBytes);
    // Samples as they are: into the pending block, or straight through when they are many.
    bool Write(const std::uint8_t* pbySamples, std::size_t nBytes);
    // Writes the pending block and brings the header up to date.
    bool Refresh();
    // Writes the rest and completes the file. Safe to call twice.
    bool Close();

    std::size_t PendingCapacity() const { return m_nPendingCapacity; }
    std::uint64_t Frames() const { return m_qwFrames; }
    // Frames handed to the container, not those still pending.
    std::uint64_t FramesWritten() const { return m_qwFramesWritten; }
    // The first failure, as "<name>: <reason>".
    const std::string& Error() const { return m_strError; }

private:
    bool Fail(const std::string& strReason);
    // pStart: null for no broadcast-WAV chunk.
    bool OpenAt(std::unique_ptr<CByteOutput> pOutput, const std::string& strName, const AUDIO_FILE_FORMAT& format,
                const BROADCAST_TIME* pStart, const std::string& strDescription, std::size_t nPendingBytes);
    bool WriteOut(const std::uint8_t* pbySamples, std::size_t nBytes);
    bool FlushPending();
    bool SetBroadcastInfo(const BROADCAST_TIME& start, const std::string& strDescription);

    std::unique_ptr<CByteOutput> m_pOutput;
    CFlacOutput* m_pFlac;  // m_pOutput as the FLAC encoder's, to refresh its sample count
    sf_private_tag* m_pFile;
    std::string m_strName;
    AUDIO_FILE_FORMAT m_Format;
    std::size_t m_nFrameBytes;
    bool m_bShorts;  // the encoder takes 16-bit values, not the card's bytes (FLAC, CAF 8-bit)
    std::unique_ptr<std::uint8_t[]> m_pbyPending;
    std::size_t m_nPendingCapacity;
    std::size_t m_nPending;
    std::unique_ptr<short[]> m_psShorts;  // the pending block as values, for an encoder that takes them
    std::size_t m_nShorts;
    std::uint64_t m_qwFrames;
    std::uint64_t m_qwFramesWritten;
    std::string m_strError;
};
