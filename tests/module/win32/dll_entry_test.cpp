// The DLL as an application loads it: DllMain's process attach runs the load handler after the
// static objects are built (it waits on the init mutex that another holder has, and publishes
// the error manager), process detach runs the unload handler, and the exports reached by
// ordinal and by name are the same functions, callable with the header's conventions.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>

#include "audcap/audcap.h"
#include "audcap/virtual_card.h"
#include "module/mutex_names.h"
#include "support/generous_bound.h"

namespace {

constexpr std::uint32_t SOURCE_SHIFT = 26;  // the source id's place in an error code
constexpr std::uint32_t UNKNOWN_COMMAND = 0x7FF;

template <class F>
F Export(HMODULE hDll, const char* pszName)
{
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(hDll, pszName)));
}

template <class F>
F Export(HMODULE hDll, WORD wOrdinal)
{
    return Export<F>(hDll, MAKEINTRESOURCEA(wOrdinal));
}

// Holds the init mutex as another process loading the library would. The name is the system's
// own: under Wine every build tree has a prefix of its own (scripts/wine-run), so no other run
// or user shares it.
class CInitMutexHolder {
public:
    CInitMutexHolder() : m_hMutex(CreateMutexA(nullptr, FALSE, INIT_MUTEX_NAME))
    {
        EXPECT_NE(m_hMutex, nullptr);
        EXPECT_EQ(WaitForSingleObject(m_hMutex, INFINITE), WAIT_OBJECT_0);
    }
    ~CInitMutexHolder()
    {
        Release();
        CloseHandle(m_hMutex);
    }
    CInitMutexHolder(const CInitMutexHolder&) = delete;
    CInitMutexHolder& operator=(const CInitMutexHolder&) = delete;

    void Release()
    {
        if (m_bHeld) {
            EXPECT_TRUE(ReleaseMutex(m_hMutex));
            m_bHeld = false;
        }
    }

private:
    HANDLE m_hMutex;
    bool m_bHeld = true;
};

// Runs LoadLibrary or FreeLibrary on a thread of its own, which sets an event when it returns.
class CLoaderThread {
public:
    explicit CLoaderThread(HMODULE hToFree) : m_hToFree(hToFree)
    {
        m_hDone = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        m_hThread = CreateThread(nullptr, 0, &CLoaderThread::Run, this, 0, nullptr);
        EXPECT_NE(m_hThread, nullptr);
    }
    ~CLoaderThread()
    {
        WaitForSingleObject(m_hThread, INFINITE);
        CloseHandle(m_hThread);
        CloseHandle(m_hDone);
    }
    CLoaderThread(const CLoaderThread&) = delete;
    CLoaderThread& operator=(const CLoaderThread&) = delete;

    bool DoneWithin(DWORD dwMilliseconds) { return WaitForSingleObject(m_hDone, dwMilliseconds) == WAIT_OBJECT_0; }
    HMODULE Loaded() const { return m_hLoaded; }

private:
    static DWORD WINAPI Run(void* pThis)
    {
        auto* p = static_cast<CLoaderThread*>(pThis);
        if (p->m_hToFree != nullptr) {
            FreeLibrary(p->m_hToFree);
        } else {
            p->m_hLoaded = LoadLibraryA(AUDCAP_DLL_PATH);
        }
        SetEvent(p->m_hDone);
        return 0;
    }

    HMODULE m_hToFree;
    std::atomic<HMODULE> m_hLoaded{nullptr};
    HANDLE m_hDone = nullptr;
    HANDLE m_hThread = nullptr;
};

TEST(DllEntryTest, LoadAndUnloadWaitWhileAnotherHolderHasTheInitMutex)
{
    HMODULE hDll = nullptr;
    {
        CInitMutexHolder holder;
        CLoaderThread loader(nullptr);
        // A timed look: the waits are the DLL's own, which this program cannot watch.
        EXPECT_FALSE(loader.DoneWithin(300)) << "the DLL attached while the init mutex was held";
        holder.Release();
        ASSERT_TRUE(loader.DoneWithin(audcap_test::GENEROUS_MS));
        hDll = loader.Loaded();
        ASSERT_NE(hDll, nullptr) << "LoadLibrary failed";
    }
    {
        CInitMutexHolder holder;
        CLoaderThread unloader(hDll);
        EXPECT_FALSE(unloader.DoneWithin(300)) << "the DLL detached while the init mutex was held";
        holder.Release();
        ASSERT_TRUE(unloader.DoneWithin(audcap_test::GENEROUS_MS));
    }
    EXPECT_EQ(GetModuleHandleA("audcap.dll"), nullptr) << "the DLL is still loaded";
}

// The DLL with the virtual card installed in its own device namespace, through its exported
// C++ function.
class CLoadedDll {
public:
    CLoadedDll() : m_hDll(LoadLibraryA(AUDCAP_DLL_PATH))
    {
        EXPECT_NE(m_hDll, nullptr);
        const auto pfnInstall = Export<decltype(&audcap::InstallVirtualCard)>(
            m_hDll, "_ZN6audcap18InstallVirtualCardERKNS_17VirtualCardConfigERKNSt7__cxx1112basic_stringIcSt11char_"
                    "traitsIcESaIcEEE");
        EXPECT_NE(pfnInstall, nullptr);
        if (pfnInstall != nullptr) {
            EXPECT_TRUE(pfnInstall(audcap::VirtualCardConfig{}, AUD_DEVICE_NAME));
        }
    }
    ~CLoadedDll() { EXPECT_TRUE(FreeLibrary(m_hDll)); }
    CLoadedDll(const CLoadedDll&) = delete;
    CLoadedDll& operator=(const CLoadedDll&) = delete;

    operator HMODULE() const { return m_hDll; }

private:
    HMODULE m_hDll;
};

// A refused command leaves a record whose code carries the library's source id: the attach
// handler published the error manager.
TEST(DllEntryTest, AttachPublishesTheErrorManager)
{
    CLoadedDll hDll;
    const auto pfnControl = Export<decltype(&Aud3Control)>(hDll, 101);
    const auto pfnGetError = Export<decltype(&Aud3GetErrorCode)>(hDll, 113);
    ASSERT_NE(pfnControl, nullptr);
    ASSERT_NE(pfnGetError, nullptr);
    EXPECT_EQ(pfnControl(UNKNOWN_COMMAND, nullptr, 0, nullptr, 0, nullptr), 0);
    ERROR_RECORD record{};
    ASSERT_EQ(pfnGetError(&record), 1);
    EXPECT_NE(record.dwCode, ERR_NO_MORE_ERRORS);
    EXPECT_EQ((record.dwCode >> SOURCE_SHIFT) & 0xF, ERR_SOURCE_DLL) << std::hex << record.dwCode;
}

struct EXPORT_CASE {
    const char* pszName;
    WORD wOrdinal;
};

TEST(DllEntryTest, OrdinalsAndNamesReachTheSameFunctions)
{
    const HMODULE hDll = LoadLibraryA(AUDCAP_DLL_PATH);
    ASSERT_NE(hDll, nullptr);
    const EXPORT_CASE cases[] = {{"AudSetup", 1},          {"_Aud5GetMultiAudioAdjusts@8", 6},
                                 {"AudGetErrorCode", 69},  {"_Aud5SetMultiAudioProperties@8", 19},
                                 {"Aud3Control", 101},     {"Aud3ReleaseAudio", 123},
                                 {"Cmn5CreateInstance", 200}, {"Aud5ReadSpecialIOData", 227}};
    for (const EXPORT_CASE& c : cases) {
        const FARPROC pByName = GetProcAddress(hDll, c.pszName);
        EXPECT_NE(pByName, nullptr) << c.pszName;
        EXPECT_EQ(pByName, GetProcAddress(hDll, MAKEINTRESOURCEA(c.wOrdinal))) << c.pszName;
    }
    // Undecorated names of the decorated exports are not exported.
    EXPECT_EQ(GetProcAddress(hDll, "Aud5QueryData"), nullptr);
    EXPECT_EQ(GetProcAddress(hDll, "Aud3Setup@0"), nullptr);
    EXPECT_TRUE(FreeLibrary(hDll));
}

// A convention that differed from the header's would move the stack pointer on every call; many
// calls of both conventions, with the stack in use around them, would not survive that.
TEST(DllEntryTest, CallsWithTheHeadersConventionsKeepTheStack)
{
    CLoadedDll hDll;
    const auto pfnControl = Export<decltype(&Aud3Control)>(hDll, "Aud3Control");
    const auto pfnGetError = Export<decltype(&Aud3GetErrorCode)>(hDll, "Aud3GetErrorCode");
    const auto pfnLegacyError = Export<decltype(&AudGetErrorCode)>(hDll, "AudGetErrorCode");
    const auto pfnQueryData = Export<decltype(&Aud5QueryData)>(hDll, "_Aud5QueryData@8");
    ASSERT_TRUE(pfnControl && pfnGetError && pfnLegacyError && pfnQueryData);
    volatile std::uint32_t dwCanary = 0xC0FFEE;
    for (int i = 0; i < 500; ++i) {
        pfnControl(UNKNOWN_COMMAND, nullptr, 0, nullptr, 0, nullptr);
        ERROR_RECORD record{};
        pfnGetError(&record);
        AUD_ERROR_INFO info{};
        pfnLegacyError(&info);
        pfnQueryData(0, 0);
    }
    EXPECT_EQ(dwCanary, 0xC0FFEEu);
}

}  // namespace
