// Installing and removing virtual cards in the device namespace (audcap/virtual_card.h).
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <string>

#include "audcap/device.h"
#include "audcap/virtual_card.h"
#include "platform/device_io.h"
#include "vcard/virtual_card.h"

namespace {

// Names under which a virtual card was installed, so that uninstalling never removes another
// kind of driver. Kept to the end of the process, like the namespace itself.
std::mutex g_InstallLock;
std::set<std::string>* g_pInstalled = nullptr;  // guarded by g_InstallLock

}  // namespace

namespace audcap {

bool InstallVirtualCard(const VirtualCardConfig& config, const std::string& name)
{
    if (!CVirtualCard::IsValidConfig(config)) {
        return false;
    }
    try {
        std::lock_guard<std::mutex> lock(g_InstallLock);
        if (g_pInstalled == nullptr) {
            g_pInstalled = new std::set<std::string>();
        }
        // Private: the card lives in this process alone, so the system-wide I2C mutex that
        // keeps processes from meeting on the boards' bus is not taken for it.
        if (!PlatRegisterDevice(name, std::make_shared<CVirtualCard>(config), true)) {
            return false;
        }
        try {
            g_pInstalled->insert(name);
        } catch (const std::bad_alloc&) {
            UnregisterDevice(name);
            return false;
        }
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool UninstallVirtualCard(const std::string& name)
{
    std::lock_guard<std::mutex> lock(g_InstallLock);
    if (g_pInstalled == nullptr || g_pInstalled->erase(name) == 0) {
        return false;
    }
    return UnregisterDevice(name);
}

}  // namespace audcap
