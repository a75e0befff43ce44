// Shared fixture of the API tests: a scripted driver under the default device name, the
// process-wide device object brought back to NONE and closed around each test, and helpers to
// read the error ring and the recorded requests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "api/aud5_adapter.h"
#include "api/legacy_adapter.h"
#include "audcap/audcap.h"
#include "errors/error_report.h"
#include "module/globals.h"
#include "support/scripted_driver.h"

namespace audcap_api_test {

using audcap_test::ANSWER;
using audcap_test::Bytes;
using audcap_test::CScopedDevice;
using audcap_test::CScriptedDriver;
using audcap_test::MakeAudio;
using audcap_test::REQUEST;
using audcap_test::ReplyAudio;

constexpr std::uint32_t IOCTL(std::uint32_t dwCommand) { return AUD_IOCTL(dwCommand); }

// The code of a record: ERROR_RECORD is packed, so its fields are read by value, never bound
// to a reference (which EXPECT_EQ would do).
inline std::uint32_t CodeOf(const ERROR_RECORD& record) { return record.dwCode; }

// A code as the library's own error manager stores it (source DLL).
constexpr std::uint32_t Stored(std::uint32_t dwCode) { return dwCode | (ERR_SOURCE_DLL << 26); }

inline std::vector<std::uint8_t> Words(std::initializer_list<std::uint32_t> words)
{
    std::vector<std::uint8_t> bytes;
    for (std::uint32_t w : words) {
        for (int i = 0; i < 4; ++i) {
            bytes.push_back(static_cast<std::uint8_t>(w >> (8 * i)));
        }
    }
    return bytes;
}

// Brings the process-wide objects the API layer shares back to their state at load.
inline void ResetApiState()
{
    Aud3Endup();
    g_DvrAud.CloseDevice();
    g_pfnAud5OnStart = nullptr;
    g_pfnAud5OnCapture = nullptr;
    g_pfnAud5OnStop = nullptr;
    g_pfnLegacyOnCapture = nullptr;
    g_nLegacyBoardType = 1;
    g_pErrorManager->Clear();
}

// Every record the ring and the driver hold, through Aud3GetErrorCode, oldest first.
inline std::vector<ERROR_RECORD> PopAllErrors()
{
    std::vector<ERROR_RECORD> records;
    for (int i = 0; i < 300; ++i) {
        ERROR_RECORD record;
        if (!Aud3GetErrorCode(&record) || record.dwCode == ERR_NO_MORE_ERRORS) {
            break;
        }
        records.push_back(record);
    }
    return records;
}

class ApiTest : public ::testing::Test {
protected:
    // The life cycle is the spine of nearly every API test, not its subject: its requests are
    // accepted, and a test about them reads them back. Every other request is scripted by the
    // test that makes it.
    void SetUp() override
    {
        ResetApiState();
        m_pDriver->ClearRequests();
        m_pDriver->AllowLifecycle();
    }

    void TearDown() override { ResetApiState(); }

    // Expects nCount requests of the command, each accepted with no reply bytes.
    void ExpectAccepted(std::uint32_t dwCommand, int nCount = 1)
    {
        for (int i = 0; i < nCount; ++i) {
            m_pDriver->Script(IOCTL(dwCommand), ANSWER{});
        }
    }

    // The requests with this I/O control code, in order.
    std::vector<REQUEST> RequestsFor(std::uint32_t dwIoctl) const
    {
        std::vector<REQUEST> found;
        for (const REQUEST& request : m_pDriver->Requests()) {
            if (request.dwCode == dwIoctl) {
                found.push_back(request);
            }
        }
        return found;
    }

    // One board of a scripted system-information reply.
    struct BOARD {
        std::uint32_t dwOemId;
        std::uint8_t abAttr[4];
        std::uint8_t byBoardType;
    };
    // Answers every later system-information request with a 384-byte reply of these boards.
    void ScriptSystemInfo(std::uint32_t dwBoardCount, std::vector<BOARD> boards, std::uint32_t dwValue1 = 0x11,
                          std::uint32_t dwValue2 = 0x22)
    {
        AUD3_SYSTEM_INFO info;
        std::memset(&info, 0, sizeof(info));
        info.dwDriverWord0 = sizeof(info);
        info.dwBoardCount = dwBoardCount;
        info.dwSystemValue1 = dwValue1;
        info.dwSystemValue2 = dwValue2;
        for (std::size_t i = 0; i < boards.size() && i < 4; ++i) {
            info.Boards[i].dwOemId = boards[i].dwOemId;
            std::memcpy(info.Boards[i].abAttr, boards[i].abAttr, 4);
            info.Boards[i].byBoardType = boards[i].byBoardType;
        }
        m_pDriver->SetDefault(IOCTL(AUD_CMD_GET_SYSTEM_INFO), ANSWER{true, Bytes(&info, sizeof(info)), std::nullopt});
    }

    std::shared_ptr<CScriptedDriver> m_pDriver = std::make_shared<CScriptedDriver>();
    CScopedDevice m_Device{m_pDriver};
};

// The same fixture with no kernel device at all.
class ApiNoDeviceTest : public ::testing::Test {
protected:
    void SetUp() override { ResetApiState(); }
    void TearDown() override { ResetApiState(); }
};

}  // namespace audcap_api_test
