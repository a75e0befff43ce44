// Shared helpers of the virtual card's tests: a card driven directly as a DeviceDriver, the
// request blocks built field by field, the error queue read back, and the card's signal as its
// header documents it.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "audcap/audcap.h"
#include "audcap/virtual_card.h"
#include "platform/events.h"
#include "platform/handles.h"
#include "vcard/virtual_card.h"

namespace vcard_test {

inline std::uint32_t Ioctl(std::uint32_t dwCommand) { return AUD_IOCTL(dwCommand); }

inline AUD3_PROPERTY Property(std::uint32_t dwMask, std::uint32_t dwBoard, std::uint32_t dwChannel,
                              std::uint32_t dwValue = 0)
{
    AUD3_PROPERTY block;
    std::memset(&block, 0, sizeof(block));
    block.dwMask = dwMask;
    block.dwBoard = dwBoard;
    block.dwChannel = dwChannel;
    switch (dwMask) {
    case AUD_PROP_INTERVAL:
        block.dwInterval = dwValue;
        break;
    case AUD_PROP_GAIN:
        block.dwGain = dwValue;
        break;
    case AUD_PROP_BITS_PER_SAMPLE:
        block.dwBitsPerSample = dwValue;
        break;
    case AUD_PROP_SAMPLE_FREQ:
        block.dwSampleFreq = dwValue;
        break;
    default:
        break;
    }
    return block;
}

inline std::uint32_t ValueOf(const AUD3_PROPERTY& block)
{
    switch (block.dwMask) {
    case AUD_PROP_INTERVAL:
        return block.dwInterval;
    case AUD_PROP_GAIN:
        return block.dwGain;
    case AUD_PROP_BITS_PER_SAMPLE:
        return block.dwBitsPerSample;
    default:
        return block.dwSampleFreq;
    }
}

// Sample n of a channel's signal as a number: 0-255 for 8 bits, signed for 16.
inline int ExpectedSample(std::uint32_t dwBoard, std::uint32_t dwChannel, std::uint32_t dwBits,
                          std::uint32_t dwSampleFreq, std::uint64_t qwSample)
{
    const std::uint64_t qwPhase = AUDCAP_VCARD_SIGNAL_FREQ(dwBoard, dwChannel) * qwSample % dwSampleFreq;
    const double dblValue = std::sin(2 * std::numbers::pi * static_cast<double>(qwPhase) / dwSampleFreq);
    return dwBits == 8 ? 128 + static_cast<int>(std::lround(AUDCAP_VCARD_AMPLITUDE_8 * dblValue))
                       : static_cast<int>(std::lround(AUDCAP_VCARD_AMPLITUDE_16 * dblValue));
}

// Sample i of a record in the given format, as a number like ExpectedSample's.
inline int SampleOf(const void* pBuffer, std::uint32_t dwBits, std::size_t i)
{
    const auto* pBytes = static_cast<const std::uint8_t*>(pBuffer);
    return dwBits == 8 ? pBytes[i] : static_cast<std::int16_t>(pBytes[2 * i] | (pBytes[2 * i + 1] << 8));
}

// The record holds its channel's samples qwFirst, qwFirst + 1, ... (within 1 of the formula).
inline ::testing::AssertionResult HoldsSignal(const DRIVER_AUDIO_DATA& record, std::uint32_t dwBits,
                                              std::uint32_t dwSampleFreq, std::uint64_t qwFirst)
{
    if (record.pBuffer == nullptr) {
        return ::testing::AssertionFailure() << "no bytes";
    }
    const std::size_t nSamples = record.dwBytes / (dwBits / 8);
    for (std::size_t i = 0; i < nSamples; ++i) {
        const int nExpected = ExpectedSample(record.dwBoard, record.dwChannel, dwBits, dwSampleFreq, qwFirst + i);
        const int nActual = SampleOf(record.pBuffer, dwBits, i);
        if (std::abs(nActual - nExpected) > 1) {
            return ::testing::AssertionFailure() << "board " << record.dwBoard << " channel " << record.dwChannel
                                                 << ": sample " << i << " of the record (" << qwFirst + i
                                                 << " of the channel) is " << nActual << ", not " << nExpected;
        }
    }
    return ::testing::AssertionSuccess();
}

inline AUD3_SYSINFO_REQUEST SysInfoRequest()
{
    return AUD3_SYSINFO_REQUEST{sizeof(AUD3_SYSTEM_INFO), AUDC_MAGIC, 3, 0};
}

inline AUD3_EEPROM_BLOCK EepromBlock(std::uint8_t byBoard, std::uint8_t byAddress, std::uint8_t bySeed = 0)
{
    AUD3_EEPROM_BLOCK block;
    block.byBoard = byBoard;
    block.byAddress = byAddress;
    for (std::uint8_t i = 0; i < 16; ++i) {
        block.abData[i] = static_cast<std::uint8_t>(bySeed + i);
    }
    return block;
}

// Requests on a card, directly through its DeviceDriver interface.
class CCardCalls {
public:
    explicit CCardCalls(audcap::DeviceDriver& card) : m_Card(card) {}

    bool Call(std::uint32_t dwCommand, const void* pIn = nullptr, std::uint32_t dwInSize = 0, void* pOut = nullptr,
              std::uint32_t dwOutSize = 0, std::uint32_t* pdwReturned = nullptr)
    {
        std::uint32_t dwReturned = 0xFFFF;
        const bool bResult = m_Card.Control(Ioctl(dwCommand), pIn, dwInSize, pOut, dwOutSize, &dwReturned);
        if (pdwReturned != nullptr) {
            *pdwReturned = dwReturned;
        }
        return bResult;
    }

    bool Lifecycle(std::uint32_t dwCommand) { return Call(dwCommand); }

    bool SetProperty(std::uint32_t dwMask, std::uint32_t dwBoard, std::uint32_t dwChannel, std::uint32_t dwValue)
    {
        const AUD3_PROPERTY block = Property(dwMask, dwBoard, dwChannel, dwValue);
        return Call(AUD_CMD_SET_PROPERTY, &block, sizeof(block));
    }

    // The value read back, or ~0 when refused.
    std::uint32_t GetProperty(std::uint32_t dwMask, std::uint32_t dwBoard, std::uint32_t dwChannel)
    {
        AUD3_PROPERTY block = Property(dwMask, dwBoard, dwChannel);
        return Call(AUD_CMD_GET_PROPERTY, &block, sizeof(block), &block, sizeof(block)) ? ValueOf(block) : ~0u;
    }

    bool Enable(std::uint32_t dwBoard, std::uint32_t dwChannel, std::uint32_t dwEnable)
    {
        const AUD3_CAPTURE_ENABLE block{dwBoard, dwChannel, dwEnable};
        return Call(AUD_CMD_SET_CAPTURE_ENABLE, &block, sizeof(block));
    }

    bool Register(PLAT_HANDLE hEvent, std::uint32_t dwEventId = audcap::VCARD_EVENT_ID_DATA)
    {
        const std::uint32_t adwBlock[2] = {hEvent, dwEventId};
        return Call(AUD_CMD_REGISTER_EVENT, adwBlock, sizeof(adwBlock));
    }

    // One record, or dwState 3 when none waits; dwState 0xFFFFFFFF when refused.
    DRIVER_AUDIO_DATA GetData()
    {
        DRIVER_AUDIO_DATA record;
        std::memset(&record, 0, sizeof(record));
        if (!Call(AUD_CMD_GET_DATA, &record, sizeof(record), &record, sizeof(record))) {
            record.dwState = 0xFFFFFFFFu;
        }
        return record;
    }

    // VCARD_DIRECT_GENERATE: one interval's records at once (running only).
    bool Generate()
    {
        audcap::VCARD_DIRECT_BLOCK block{audcap::VCARD_DIRECT_GENERATE, {}, 0};
        return Call(AUD_CMD_DIRECT, &block, sizeof(block));
    }

    // VCARD_DIRECT_SCHEDULE: the last run's start in microseconds of the monotonic clock.
    std::uint64_t RunStart()
    {
        audcap::VCARD_DIRECT_BLOCK block{audcap::VCARD_DIRECT_SCHEDULE, {}, 0};
        EXPECT_TRUE(Call(AUD_CMD_DIRECT, &block, sizeof(block), &block, sizeof(block)));
        return block.dwArg[0] | static_cast<std::uint64_t>(block.dwArg[1]) << 32;
    }

    // Every record waiting, oldest first.
    std::vector<DRIVER_AUDIO_DATA> TakeAll()
    {
        std::vector<DRIVER_AUDIO_DATA> records;
        for (int i = 0; i < 1000; ++i) {
            const DRIVER_AUDIO_DATA record = GetData();
            EXPECT_NE(0xFFFFFFFFu, record.dwState);
            if (record.dwState != 1) {
                break;
            }
            records.push_back(record);
        }
        return records;
    }

    std::uint32_t State()
    {
        std::uint32_t dwState = 0xFFFF;
        EXPECT_TRUE(Call(AUD_CMD_GET_SYSTEM_STATE, nullptr, 0, &dwState, sizeof(dwState)));
        return dwState;
    }

    // Every queued record, oldest first, up to the end mark.
    std::vector<ERROR_RECORD> PopErrors()
    {
        std::vector<ERROR_RECORD> records;
        for (int i = 0; i < 1000; ++i) {
            ERROR_RECORD record;
            EXPECT_TRUE(Call(AUD_CMD_GET_ERROR, nullptr, 0, &record, sizeof(record)));
            if (record.dwCode == ERR_NO_MORE_ERRORS) {
                break;
            }
            records.push_back(record);
        }
        return records;
    }

    // The single record a refusal must have queued.
    ERROR_RECORD OnlyError()
    {
        std::vector<ERROR_RECORD> records = PopErrors();
        EXPECT_EQ(1u, records.size());
        if (records.empty()) {
            ERROR_RECORD none;
            std::memset(&none, 0, sizeof(none));
            return none;
        }
        return records.front();
    }

private:
    audcap::DeviceDriver& m_Card;
};

// A card opened for the test and closed after it; the handle table is back where it began.
class VirtualCardTest : public ::testing::Test {
protected:
    explicit VirtualCardTest(const audcap::VirtualCardConfig& config = {})
        : m_pCard(std::make_shared<CVirtualCard>(config)), m_Calls(*m_pCard)
    {
    }

    void SetUp() override
    {
        m_dwHandles = PlatLiveHandleCount();
        ASSERT_EQ(0u, m_pCard->Open());
    }

    void TearDown() override
    {
        m_pCard->Close();
        EXPECT_EQ(m_dwHandles, PlatLiveHandleCount());
    }

    std::uint32_t m_dwHandles = 0;
    std::shared_ptr<CVirtualCard> m_pCard;
    CCardCalls m_Calls;
};

// The card with an auto-reset event of the test's own for the card to signal; the card is
// closed before the event, so it never signals a closed handle.
class VirtualCardEventTest : public VirtualCardTest {
protected:
    using VirtualCardTest::VirtualCardTest;

    void SetUp() override
    {
        VirtualCardTest::SetUp();
        m_hEvent = PlatCreateEvent(0, 0, nullptr);
        ASSERT_NE(PLAT_NULL_HANDLE, m_hEvent);
    }

    void TearDown() override
    {
        m_pCard->Close();
        PlatCloseHandle(m_hEvent);
        VirtualCardTest::TearDown();
    }

    PLAT_HANDLE m_hEvent = PLAT_NULL_HANDLE;
};

}  // namespace vcard_test
