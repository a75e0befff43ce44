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

// What a driver must never do. The library calls Open, Close and Control with its own locks
// held: every request of a set-up holds the lifecycle lock, the API lock and the system-wide
// I2C mutex, so the set-up, gain and EEPROM calls of every other process on the machine wait
// with it; the other calls of the exported functions hold the API lock, or the lifecycle lock
// (run, stop, end-up, wait for data); the capture worker sends its get-data requests, and the
// channel restarts that follow them, holding the capture thread's collect lock; Open and Close
// run under the device object's lock as well. Hence a driver
// - never blocks without limit in Open, Close or Control. Calls queued behind a request that
//   does not return give up after AUD_LOCK_TIMEOUT_MS (AUD_I2C_TIMEOUT_MS for the I2C mutex),
//   and a stop or end-up gives up a worker held in get-data after AUD_WORKER_TIMEOUT_MS
//   (audcap.h), but the thread in the request keeps its locks, and the worker its events and
//   the device handle, until the driver returns; the I2C mutex of a set-up stays taken for
//   other processes as long as its request lasts;
// - never calls the library's exported functions (Aud*, Aud3*, Aud5*, the interface object)
//   from Open, Close or Control, nor waits there for a thread that does;
// - answers get-data with one record at a time and, while it has none, refuses the request or
//   answers it empty at once, rather than waiting for audio to arrive.
class DeviceDriver {
public:
    virtual ~DeviceDriver() = default;

    // Called when the library opens the device, on the opening thread, with no lock of the
    // platform's held. 0 accepts; any other value is the system error code the open fails
    // with (for example 2, 5 or 50). A device is opened by one handle at a time.
    virtual std::uint32_t Open() { return 0; }

    // Called once for an accepted open, when its handle is closed and the last request in
    // flight on it has returned, on the thread that did the last of the two.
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
