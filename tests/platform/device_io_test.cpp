// Conformance of device I/O over the in-process device namespace: open and its refusals, control
// requests passed through, the driver's lifetime, deletion of device names, and the event
// helpers of audcap/device.h.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "audcap/device.h"
#include "platform/device_io.h"
#include "platform/events.h"
#include "platform/last_error.h"
#include "platform_test_util.h"

namespace {

// Answers every request by reversing the input into the output, reporting its own idea of the
// returned size; counts what it was asked.
class CEchoDriver : public audcap::DeviceDriver {
public:
    // Counts the call even when it refuses, so m_nOpens tells whether the driver was reached at
    // all. Zero accepts the open; another value is the error code the opener should see.
    std::uint32_t Open() override
    {
        ++m_nOpens;
        return m_dwRefusal;
    }
    void Close() override { ++m_nCloses; }
    bool Control(std::uint32_t code, const void* in, std::uint32_t inSize, void* out, std::uint32_t outSize,
                 std::uint32_t* returned) override
    {
        ++m_nControls;
        m_dwLastCode = code;
        // Has to come before the size is stored through the pointer at the end. The separate count
        // lets a test tell this failure from one requested with m_bSucceed.
        if (returned == nullptr) {
            ++m_nNullReturned;
            return false;
        }
        // Announces itself before blocking, so a test that waits for m_hInside knows the request
        // is inside the driver and stays there until the gate is set.
        if (m_hGate != PLAT_NULL_HANDLE) {
            PlatSetEvent(m_hInside);
            PlatWaitForSingleObject(m_hGate, PLAT_INFINITE);
        }
        const auto* pIn = static_cast<const unsigned char*>(in);
        auto* pOut = static_cast<unsigned char*>(out);
        // The shorter buffer sets the length, and bytes are taken from the end of the input: {1,
        // 2, 3, 4} into a two-byte output gives {4, 3}. With both sizes zero the loop never
        // touches the null pointers.
        const std::uint32_t n = inSize < outSize ? inSize : outSize;
        for (std::uint32_t i = 0; i < n; ++i) {
            pOut[i] = pIn[inSize - 1 - i];
        }
        *returned = m_dwClaimed != 0 ? m_dwClaimed : n;
        // Output and size are already written by now, even when the request is made to fail.
        return m_bSucceed;
    }

    std::uint32_t m_dwRefusal = 0;
    bool m_bSucceed = true;
    // Zero reports the bytes really copied; another value is reported as it stands, even if it
    // exceeds the output size.
    std::uint32_t m_dwClaimed = 0;
    PLAT_HANDLE m_hGate = PLAT_NULL_HANDLE;  // when set, a request waits for it
    // Set by Control when it reaches the gate; unused while m_hGate is null.
    PLAT_HANDLE m_hInside = PLAT_NULL_HANDLE;
    // The counters are atomic because requests may arrive on several threads at once.
    std::atomic<int> m_nOpens{0};
    std::atomic<int> m_nCloses{0};
    std::atomic<int> m_nControls{0};
    std::atomic<int> m_nNullReturned{0};
    std::atomic<std::uint32_t> m_dwLastCode{0};
};

class DeviceIoTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Taken before anything is opened, so TearDown can detect a leaked handle. Handles held by
        // a test's locals are closed when its body ends, which is before TearDown runs.
        m_dwHandlesAtStart = PlatLiveHandleCount();
        // The process id and test name keep test runs in parallel processes, and tests within one
        // process, from meeting on the same device name.
        m_Name = "\\\\.\\AUDCAP_TEST_" + std::to_string(getpid()) + "_" +
                 testing::UnitTest::GetInstance()->current_test_info()->name();
        m_pDriver = std::make_shared<CEchoDriver>();
        // A fatal failure here makes the framework skip the test body, so tests can rely on the
        // name being registered.
        ASSERT_TRUE(audcap::RegisterDevice(m_Name, m_pDriver));
    }
    void TearDown() override
    {
        // The result is ignored because some tests have already unregistered or deleted the name
        // themselves.
        audcap::UnregisterDevice(m_Name);
        EXPECT_EQ(PlatLiveHandleCount(), m_dwHandlesAtStart);
    }

    std::string m_Name;
    // The test's own reference, which keeps the counters readable after the name is unregistered.
    // It is null in TearDown if a test has moved it away.
    std::shared_ptr<CEchoDriver> m_pDriver;
    std::uint32_t m_dwHandlesAtStart = 0;
};

TEST_F(DeviceIoTest, OpenIsExclusiveUntilClosed)
{
    const PLAT_HANDLE hDevice = PlatOpenDevice(m_Name.c_str());
    ASSERT_NE(hDevice, PLAT_INVALID_HANDLE);
    EXPECT_NE(hDevice, PLAT_NULL_HANDLE);
    EXPECT_EQ(m_pDriver->m_nOpens, 1);
    EXPECT_EQ(PlatOpenDevice(m_Name.c_str()), PLAT_INVALID_HANDLE);
    EXPECT_EQ(PlatGetLastError(), PLAT_ERROR_SHARING_VIOLATION);
    EXPECT_EQ(m_pDriver->m_nOpens, 1);  // refused before the driver is asked
    ASSERT_EQ(PlatCloseHandle(hDevice), 1);
    EXPECT_EQ(m_pDriver->m_nCloses, 1);
    // A second close of the same value fails and does not reach the driver again.
    EXPECT_EQ(PlatCloseHandle(hDevice), 0);
    EXPECT_EQ(m_pDriver->m_nCloses, 1);

    CScopedHandle hAgain(PlatOpenDevice(m_Name.c_str()));
    EXPECT_NE(hAgain, PLAT_INVALID_HANDLE);
    // The new handle has a different value, so the stale one cannot be mistaken for it.
    EXPECT_NE(hAgain.Get(), hDevice);
}

TEST_F(DeviceIoTest, UnknownNameIsNotFound)
{
    EXPECT_EQ(PlatOpenDevice((m_Name + "X").c_str()), PLAT_INVALID_HANDLE);
    EXPECT_EQ(PlatGetLastError(), PLAT_ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(PlatOpenDevice("\\\\.\\audcap_test_nothing_here"), PLAT_INVALID_HANDLE);
    EXPECT_EQ(PlatGetLastError(), PLAT_ERROR_FILE_NOT_FOUND);
    // Names match exactly.
    std::string lower = m_Name;
    // The cast to unsigned char matters because tolower is undefined for negative values other
    // than EOF. The upper-case prefix guarantees that the result differs from the registered name.
    for (char& c : lower) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    EXPECT_EQ(PlatOpenDevice(lower.c_str()), PLAT_INVALID_HANDLE);
}

class DriverRefusalTest : public DeviceIoTest, public testing::WithParamInterface<std::uint32_t> {};

TEST_P(DriverRefusalTest, OpenFailsWithTheDriversCode)
{
    m_pDriver->m_dwRefusal = GetParam();
    // The driver is reached this time, unlike in a sharing violation, and its own code has to
    // arrive unchanged as the last error.
    EXPECT_EQ(PlatOpenDevice(m_Name.c_str()), PLAT_INVALID_HANDLE);
    EXPECT_EQ(PlatGetLastError(), GetParam());
    EXPECT_EQ(m_pDriver->m_nCloses, 0);  // a refused open is never closed
    // The refusal does not leave the name reserved.
    m_pDriver->m_dwRefusal = 0;
    CScopedHandle hDevice(PlatOpenDevice(m_Name.c_str()));
    EXPECT_NE(hDevice, PLAT_INVALID_HANDLE);
}

// Every value is nonzero, since zero would accept the open.
INSTANTIATE_TEST_SUITE_P(Codes, DriverRefusalTest, testing::Values(2u, 5u, 50u, 1167u));

TEST_F(DeviceIoTest, ControlPassesThroughCodeBuffersAndReturnedSize)
{
    CScopedHandle hDevice(PlatOpenDevice(m_Name.c_str()));
    const unsigned char in[4] = {1, 2, 3, 4};
    unsigned char out[8] = {};
    // Starts from a value no reply here produces, so a size that was never written back would
    // show.
    std::uint32_t dwReturned = 0xDEAD;
    ASSERT_EQ(PlatDeviceIoControl(hDevice, 0x222044, in, sizeof(in), out, sizeof(out), &dwReturned), 1);
    EXPECT_EQ(m_pDriver->m_dwLastCode, 0x222044u);
    EXPECT_EQ(dwReturned, 4u);
    // Four bytes come back reversed; the other four keep the zeros that out started with.
    const unsigned char expected[8] = {4, 3, 2, 1, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(out, expected, sizeof(out)), 0);

    // No buffers at all: the driver still gets a returned-size word of its own.
    ASSERT_EQ(PlatDeviceIoControl(hDevice, 0x222008, nullptr, 0, nullptr, 0, &dwReturned), 1);
    EXPECT_EQ(dwReturned, 0u);
    EXPECT_EQ(m_pDriver->m_nNullReturned, 0);

    // A driver that claims more than the output holds is cut to the output's size.
    m_pDriver->m_dwClaimed = 1000;
    // The driver claims 1000 bytes for a two-byte output, so the caller must see 2.
    ASSERT_EQ(PlatDeviceIoControl(hDevice, 0x222048, in, sizeof(in), out, 2, &dwReturned), 1);
    EXPECT_EQ(dwReturned, 2u);

    m_pDriver->m_dwClaimed = 0;
    m_pDriver->m_bSucceed = false;
    // The driver gives no error code of its own when Control returns false, so a general failure
    // is reported.
    EXPECT_EQ(PlatDeviceIoControl(hDevice, 0x222050, in, sizeof(in), out, sizeof(out), &dwReturned), 0);
    EXPECT_EQ(PlatGetLastError(), PLAT_ERROR_GEN_FAILURE);
}

TEST_F(DeviceIoTest, ControlRefusesBadArgumentsWithoutCallingTheDriver)
{
    CScopedHandle hDevice(PlatOpenDevice(m_Name.c_str()));
    CScopedHandle hEvent(PlatCreateEvent(0, 0, nullptr));
    unsigned char buffer[4] = {};
    std::uint32_t dwReturned = 0;
    struct BAD {
        const char* pszWhat;
        PLAT_HANDLE hDevice;
        const void* pIn;
        std::uint32_t dwInSize;
        void* pOut;
        std::uint32_t dwOutSize;
        std::uint32_t* pdwReturned;
        std::uint32_t dwError;
    };
    // Each row departs from a valid request in one argument, so the expected error can be put down
    // to that argument.
    const BAD bad[] = {
        {"null returned size", hDevice, buffer, 4, buffer, 4, nullptr, PLAT_ERROR_INVALID_PARAMETER},
        {"null input with a size", hDevice, nullptr, 4, buffer, 4, &dwReturned, PLAT_ERROR_INVALID_PARAMETER},
        {"null output with a size", hDevice, buffer, 4, nullptr, 4, &dwReturned, PLAT_ERROR_INVALID_PARAMETER},
        {"null handle", PLAT_NULL_HANDLE, buffer, 4, buffer, 4, &dwReturned, PLAT_ERROR_INVALID_HANDLE},
        {"closed device", PLAT_INVALID_HANDLE, buffer, 4, buffer, 4, &dwReturned, PLAT_ERROR_INVALID_HANDLE},
        {"event handle", hEvent, buffer, 4, buffer, 4, &dwReturned, PLAT_ERROR_INVALID_HANDLE},
    };
    for (const BAD& b : bad) {
        // Cleared for each row so that the code left by the previous row cannot satisfy the check.
        PlatSetLastError(0);
        EXPECT_EQ(PlatDeviceIoControl(b.hDevice, 0x222004, b.pIn, b.dwInSize, b.pOut, b.dwOutSize, b.pdwReturned), 0)
            << b.pszWhat;
        EXPECT_EQ(PlatGetLastError(), b.dwError) << b.pszWhat;
    }
    EXPECT_EQ(m_pDriver->m_nControls, 0);
}

TEST_F(DeviceIoTest, ControlFromSeveralThreadsAtOnce)
{
    CScopedHandle hDevice(PlatOpenDevice(m_Name.c_str()));
    constexpr int THREADS = 4;
    constexpr int REQUESTS = 500;
    std::atomic<int> nWrong{0};
    {
        std::vector<std::unique_ptr<CTestThread>> threads;
        for (int t = 0; t < THREADS; ++t) {
            // t is captured by value because the loop changes it while earlier threads are already
            // running.
            threads.push_back(std::make_unique<CTestThread>([&, t] {
                for (int i = 0; i < REQUESTS; ++i) {
                    const unsigned char in[2] = {static_cast<unsigned char>(t), static_cast<unsigned char>(i)};
                    unsigned char out[2] = {};
                    std::uint32_t dwReturned = 0;
                    // Each request carries its thread and round number, the latter modulo 256, so
                    // round 300 sends 44. A reply mixed up with another thread's request would
                    // fail the comparison.
                    if (!PlatDeviceIoControl(hDevice, 0x222020, in, 2, out, 2, &dwReturned) || dwReturned != 2 ||
                        out[0] != in[1] || out[1] != in[0]) {
                        ++nWrong;
                    }
                }
                return 0u;
            }));
        }
    }
    EXPECT_EQ(nWrong, 0);
    // The threads' block has closed, so the count is final: 4 * 500 = 2000.
    EXPECT_EQ(m_pDriver->m_nControls, THREADS * REQUESTS);
}

// The driver is kept while a request is in flight: closing the handle and unregistering the
// name meanwhile neither frees it nor calls Close under the request's feet.
TEST_F(DeviceIoTest, RequestInFlightKeepsTheDriverThroughCloseAndUnregister)
{
    CScopedHandle hGate(PlatCreateEvent(1, 0, nullptr));
    CScopedHandle hInside(PlatCreateEvent(1, 0, nullptr));
    // The gate fields are plain handles, so they are set before the thread that reads them is
    // started.
    m_pDriver->m_hGate = hGate;
    m_pDriver->m_hInside = hInside;
    // Observes the driver's lifetime without prolonging it.
    std::weak_ptr<CEchoDriver> pWatch = m_pDriver;
    const PLAT_HANDLE hDevice = PlatOpenDevice(m_Name.c_str());
    ASSERT_NE(hDevice, PLAT_INVALID_HANDLE);
    CTestThread request([&] {
        unsigned char buffer[1] = {9};
        std::uint32_t dwReturned = 0;
        return static_cast<std::uint32_t>(PlatDeviceIoControl(hDevice, 0x222020, buffer, 1, buffer, 1, &dwReturned));
    });
    // Without this wait the close below could overtake the request, which would then fail on a
    // closed handle instead of being in flight.
    ASSERT_EQ(PlatWaitForSingleObject(hInside, PLAT_INFINITE), PLAT_WAIT_OBJECT_0);
    ASSERT_TRUE(audcap::UnregisterDevice(m_Name));
    // Gives up the test's reference, so that after the unregister and the close nothing but the
    // blocked request should keep the driver alive.
    std::shared_ptr<CEchoDriver> pDriver = std::move(m_pDriver);
    CEchoDriver* pRaw = pDriver.get();
    pDriver.reset();
    ASSERT_EQ(PlatCloseHandle(hDevice), 1);
    EXPECT_FALSE(pWatch.expired());
    // pRaw may be read while the gate holds the request. Once the gate is set the driver can be
    // destroyed at any moment, so this check has to come first.
    EXPECT_EQ(pRaw->m_nCloses, 0);
    ASSERT_EQ(PlatSetEvent(hGate), 1);
    EXPECT_EQ(request.Join(), 1u);
    EXPECT_TRUE(pWatch.expired());  // closed once, then let go
}

TEST_F(DeviceIoTest, UnregisteredWhileOpenTheHandleStillWorks)
{
    CScopedHandle hDevice(PlatOpenDevice(m_Name.c_str()));
    ASSERT_TRUE(audcap::UnregisterDevice(m_Name));
    EXPECT_FALSE(audcap::UnregisterDevice(m_Name));
    EXPECT_EQ(PlatOpenDevice(m_Name.c_str()), PLAT_INVALID_HANDLE);
    EXPECT_EQ(PlatGetLastError(), PLAT_ERROR_FILE_NOT_FOUND);
    std::uint32_t dwReturned = 0;
    // The open handle still reaches the first driver although its name is gone.
    EXPECT_EQ(PlatDeviceIoControl(hDevice, 0x222008, nullptr, 0, nullptr, 0, &dwReturned), 1);
    // A new registration under the name is a new device, free to open.
    auto pOther = std::make_shared<CEchoDriver>();
    ASSERT_TRUE(audcap::RegisterDevice(m_Name, pOther));
    CScopedHandle hOther(PlatOpenDevice(m_Name.c_str()));
    EXPECT_NE(hOther, PLAT_INVALID_HANDLE);
    // Closed by hand because the counts are checked before the scope ends. The close must reach
    // the old driver and not the one now registered under the same name.
    hDevice.Close();
    EXPECT_EQ(m_pDriver->m_nCloses, 1);
    EXPECT_EQ(pOther->m_nCloses, 0);
}

// Any stat failure counts as absence, not just a missing file.
bool FileExists(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

// Accepts a file that already exists. The assertion returns from this helper alone, so the calling
// test carries on after a failure.
void CreateFile(const std::string& path)
{
    const int nFd = open(path.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(nFd, 0) << path;
    close(nFd);
}

// A device name only ever leaves the namespace: files that the name could be taken for, in
// the working directory, stay.
TEST_F(DeviceIoTest, DeletingADeviceNameNeverTouchesFiles)
{
    const std::string bare = m_Name.substr(4);
#if defined(_WIN32)
    // No file can be named \\.\AUDCAP_..., but the device form reaches any file through its
    // full path (\\.\C:\dir\file): such a name must not delete it either.
    CreateFile(bare);
    char szFull[_MAX_PATH];
    ASSERT_NE(_fullpath(szFull, bare.c_str(), sizeof(szFull)), nullptr);
    const std::string literal = std::string("\\\\.\\") + szFull;
    EXPECT_EQ(PlatDeleteFile(literal.c_str()), 0);
    EXPECT_EQ(PlatGetLastError(), PLAT_ERROR_FILE_NOT_FOUND);
#else
    CreateFile(m_Name);  // a file literally named \\.\AUDCAP_...
    CreateFile(bare);
#endif
    // The forward-slash spelling is registered as a device in its own right. The test has to
    // delete it itself, as TearDown unregisters m_Name alone.
    const std::string slashed = "//./" + bare;
    ASSERT_TRUE(audcap::RegisterDevice(slashed, std::make_shared<CEchoDriver>()));

    EXPECT_EQ(PlatDeleteFile(m_Name.c_str()), 1);
    EXPECT_EQ(PlatOpenDevice(m_Name.c_str()), PLAT_INVALID_HANDLE);
    EXPECT_EQ(PlatGetLastError(), PLAT_ERROR_FILE_NOT_FOUND);
    // The name is no longer registered, and the delete must not fall back to a file of that name.
    EXPECT_EQ(PlatDeleteFile(m_Name.c_str()), 0);
    EXPECT_EQ(PlatGetLastError(), PLAT_ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(PlatDeleteFile(slashed.c_str()), 1);
    EXPECT_EQ(PlatDeleteFile(slashed.c_str()), 0);
    // This mix of separators was never registered, so it fails, and the check of bare below shows
    // that it did not reach the file either.
    EXPECT_EQ(PlatDeleteFile(("\\\\./" + bare).c_str()), 0);
#if !defined(_WIN32)
    EXPECT_TRUE(FileExists(m_Name));
    unlink(m_Name.c_str());
#endif
    EXPECT_TRUE(FileExists(bare));
    unlink(bare.c_str());
}

TEST(DeleteFileTest, OtherNamesAreFiles)
{
    // A writable array, because mkstemp replaces the trailing X characters in place.
    char szPath[] = "/tmp/audcap-delete-XXXXXX";
    const int nFd = mkstemp(szPath);
    ASSERT_GE(nFd, 0);
    close(nFd);
    EXPECT_EQ(PlatDeleteFile(szPath), 1);
    EXPECT_FALSE(FileExists(szPath));
    EXPECT_EQ(PlatDeleteFile(szPath), 0);
    EXPECT_EQ(PlatGetLastError(), PLAT_ERROR_FILE_NOT_FOUND);
    // Null and empty names are rejected as bad arguments, distinct from a well-formed name that
    // matches nothing.
    EXPECT_EQ(PlatDeleteFile(nullptr), 0);
    EXPECT_EQ(PlatGetLastError(), PLAT_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(PlatDeleteFile(""), 0);
    EXPECT_EQ(PlatGetLastError(), PLAT_ERROR_INVALID_PARAMETER);
}

TEST(DeviceNamespaceTest, RegistrationRefusals)
{
    const std::string name = "\\\\.\\AUDCAP_TEST_REG_" + std::to_string(getpid());
    EXPECT_FALSE(audcap::RegisterDevice(name, nullptr));
    EXPECT_FALSE(audcap::RegisterDevice("", std::make_shared<CEchoDriver>()));
    ASSERT_TRUE(audcap::RegisterDevice(name, std::make_shared<CEchoDriver>()));
    // A duplicate is refused and leaves the first registration in place, so exactly one unregister
    // succeeds afterwards.
    EXPECT_FALSE(audcap::RegisterDevice(name, std::make_shared<CEchoDriver>()));
    EXPECT_TRUE(audcap::UnregisterDevice(name));
    EXPECT_FALSE(audcap::UnregisterDevice(name));
}

TEST(DeviceNamespaceTest, SignalAndWaitEvent)
{
    CScopedHandle hData(PlatCreateEvent(0, 0, nullptr));
    // SignalEvent works on an event only after this permission has been given.
    ASSERT_EQ(1, PlatAllowDriverSignal(hData, 1));
    // 0x102 is the result of a wait that ends with the event unsignalled.
    EXPECT_EQ(audcap::WaitEvent(hData, 0), 0x102u);
    EXPECT_EQ(audcap::WaitEvent(hData, 10), 0x102u);
    ASSERT_TRUE(audcap::SignalEvent(hData));
    EXPECT_EQ(audcap::WaitEvent(hData, 0xFFFFFFFFu), 0u);
    EXPECT_EQ(audcap::WaitEvent(hData, 0), 0x102u);  // consumed

    CTestThread waiter([&] { return audcap::WaitEvent(hData, 0xFFFFFFFFu); });
    // The set may land before or after the waiter blocks. The event is auto-reset and keeps the
    // signal until a wait takes it, so both orders end in 0.
    ASSERT_TRUE(audcap::SignalEvent(hData));
    EXPECT_EQ(waiter.Join(), 0u);

    CTestThread other([] { return 0u; });
    // 0xFFFFFFFF is the failure result here, while as the second argument it means waiting without
    // limit.
    EXPECT_EQ(audcap::WaitEvent(other.Handle(), 0), 0xFFFFFFFFu);  // not an event
    EXPECT_FALSE(audcap::SignalEvent(other.Handle()));
    EXPECT_FALSE(audcap::SignalEvent(0));
    EXPECT_EQ(audcap::WaitEvent(0, 0), 0xFFFFFFFFu);
    EXPECT_EQ(audcap::WaitEvent(0xFFFFFFFFu, 0), 0xFFFFFFFFu);
}

// A driver sets only what the library handed it to signal, and only until it is taken back.
TEST(DeviceNamespaceTest, SignalEventSetsOnlyEventsHandedToADriver)
{
    CScopedHandle hEvent(PlatCreateEvent(1, 0, nullptr));
    EXPECT_FALSE(audcap::SignalEvent(hEvent));
    // Confirms that the refused signal really left the event unset.
    EXPECT_EQ(audcap::WaitEvent(hEvent, 0), 0x102u);

    ASSERT_EQ(1, PlatAllowDriverSignal(hEvent, 1));
    EXPECT_TRUE(audcap::SignalEvent(hEvent));
    EXPECT_EQ(audcap::WaitEvent(hEvent, 0), 0u);
    // The event is manual-reset and the wait did not consume its signal; without this reset the
    // last wait would see the old one.
    ASSERT_EQ(1, PlatResetEvent(hEvent));

    ASSERT_EQ(1, PlatAllowDriverSignal(hEvent, 0));
    EXPECT_FALSE(audcap::SignalEvent(hEvent));
    EXPECT_EQ(audcap::WaitEvent(hEvent, 0), 0x102u);

    CTestThread other([] { return 0u; });
    // Permission can be given to events alone, so a thread's handle is refused.
    EXPECT_EQ(0, PlatAllowDriverSignal(other.Handle(), 1));
    EXPECT_EQ(PlatGetLastError(), PLAT_ERROR_INVALID_HANDLE);
    EXPECT_EQ(0, PlatAllowDriverSignal(PLAT_NULL_HANDLE, 1));
}

}  // namespace
