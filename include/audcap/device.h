// The in-process device namespace: lets a driver be served inside the process under a device
// name, so that the library opens and drives it exactly as it would the boards' kernel driver.
// Tests, the virtual card and applications with an emulation of their own use it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "audcap/export.h"

namespace audcap {

using Handle = std::uint32_t;

class DeviceDriver {
public:
    virtual ~DeviceDriver() = default;

    // Called when the library opens the device, on the opening thread and without any lock of
    // the library held. 0 accepts; any other value is the system error code the open fails
    // with (for example 2, 5 or 50). A device is opened by one handle at a time.
    virtual std::uint32_t Open() { return 0; }

    // Called once for an accepted open, when its handle is closed and the last request in
    // flight on it has returned.
    virtual void Close() {}

    // One control request: code is the I/O control code, in / out the caller's buffers (either
    // may be null, and then its size is 0). *returned (never null, 0 on entry) receives the
    // number of bytes written to out; more than outSize is cut to outSize. Returns true for
    // success. May be called from several threads at once. An exception thrown here or in Open
    // fails the request or the open (system error 31); it does not reach the library's caller.
    virtual bool Control(std::uint32_t code, const void* in, std::uint32_t inSize, void* out,
                         std::uint32_t outSize, std::uint32_t* returned) = 0;
};

// Serves driver under name (matched exactly, for example AUD_DEVICE_NAME). False when
// the name is empty or taken or the driver is null. The namespace keeps the driver until the
// name is unregistered and every handle opened on it is closed.
AUDCAP_EXPORT bool RegisterDevice(const std::string& name, std::shared_ptr<DeviceDriver> driver);

// Removes the name; an open handle keeps its driver until it is closed, and a new registration
// of the name is a new device. False when the name is not registered.
AUDCAP_EXPORT bool UnregisterDevice(const std::string& name);

// Sets an event handle that the library handed to a driver to signal: the data event, from its
// registration (AUD_CMD_REGISTER_EVENT) until its unregistration (AUD_CMD_UNREGISTER_EVENT)
// returns. False, and nothing is set, for any other handle: the library's own events, an
// event after its unregistration, or a handle that is not an event.
AUDCAP_EXPORT bool SignalEvent(Handle event);

// Waits on an event handle received from the library (the event method's data event):
// 0 when signalled (consuming the signal of an auto-reset event), 0x102 on time-out,
// 0xFFFFFFFF on failure. A timeoutMs of 0xFFFFFFFF waits without limit.
AUDCAP_EXPORT std::uint32_t WaitEvent(Handle event, std::uint32_t timeoutMs);

}  // namespace audcap
