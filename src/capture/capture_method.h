// The capture method (callback or event): kept by the device object, which the API layer
// sets it on, and read by the capture worker, which only needs this value of its owner.
#pragma once

#include <atomic>
#include <cstdint>

#include "audcap/audcap.h"

class CCaptureMethod {
public:
    // Only CAPTURE_METHOD_CALLBACK and CAPTURE_METHOD_EVENT are taken; others are ignored.
    void Set(std::uint32_t dwMethod)
    {
        if (dwMethod == CAPTURE_METHOD_CALLBACK || dwMethod == CAPTURE_METHOD_EVENT) {
            m_dwMethod.store(dwMethod, std::memory_order_relaxed);
        }
    }
    std::uint32_t Get() const { return m_dwMethod.load(std::memory_order_relaxed); }

private:
    // Written by the API layer at any time, read by the capture worker.
    std::atomic<std::uint32_t> m_dwMethod{CAPTURE_METHOD_CALLBACK};
};
