// The pollable event of poll_event.h over an eventfd: its counter is the level (non-zero is
// set), a write raises it, a non-blocking read drains it to zero. Built into the stream's
// library, which cannot reach libaudcap's hidden services: it reads the monotonic clock itself.
#include "platform/poll_event.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace {

constexpr std::uint64_t NS_PER_SECOND = 1000000000u;
constexpr std::uint64_t NS_PER_MS = 1000000u;

std::uint64_t MonotonicNowNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * NS_PER_SECOND + static_cast<std::uint64_t>(ts.tv_nsec);
}

}  // namespace

std::uint64_t PlatPollDeadline(std::uint32_t dwMilliseconds)
{
    if (dwMilliseconds == 0xFFFFFFFFu) {
        return PLAT_POLL_NO_DEADLINE;
    }
    return MonotonicNowNs() + dwMilliseconds * NS_PER_MS;
}

CPlatPollEvent::~CPlatPollEvent() { Close(); }

int CPlatPollEvent::Open()
{
    if (m_nDescriptor >= 0) {
        return 0;
    }
    m_nDescriptor = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    return m_nDescriptor >= 0 ? 1 : 0;
}

void CPlatPollEvent::Close()
{
    if (m_nDescriptor >= 0) {
        close(m_nDescriptor);
        m_nDescriptor = -1;
    }
}

void CPlatPollEvent::Set()
{
    if (m_nDescriptor < 0) {
        return;
    }
    const std::uint64_t qwOne = 1;
    // A non-blocking write of 8 bytes fails only with EAGAIN, when the counter is at its
    // maximum: the event is set already.
    const ssize_t nWritten = write(m_nDescriptor, &qwOne, sizeof(qwOne));
    static_cast<void>(nWritten);
}

void CPlatPollEvent::Reset()
{
    if (m_nDescriptor < 0) {
        return;
    }
    std::uint64_t qwCount = 0;
    // A non-blocking read fails only with EAGAIN, when the counter is zero: not set already.
    const ssize_t nRead = read(m_nDescriptor, &qwCount, sizeof(qwCount));
    static_cast<void>(nRead);
}

int CPlatPollEvent::WaitUntil(std::uint64_t qwDeadline) const
{
    if (m_nDescriptor < 0) {
        return PLAT_POLL_FAILED;
    }
    pollfd entry{};
    entry.fd = m_nDescriptor;
    entry.events = POLLIN;
    for (;;) {
        timespec remaining{};
        timespec* pRemaining = nullptr;
        if (qwDeadline != PLAT_POLL_NO_DEADLINE) {
            const std::uint64_t qwNow = MonotonicNowNs();
            const std::uint64_t qwLeft = qwDeadline > qwNow ? qwDeadline - qwNow : 0;
            remaining.tv_sec = static_cast<time_t>(qwLeft / NS_PER_SECOND);
            remaining.tv_nsec = static_cast<long>(qwLeft % NS_PER_SECOND);
            pRemaining = &remaining;
        }
        entry.revents = 0;
        const int nReady = ppoll(&entry, 1, pRemaining, nullptr);
        if (nReady > 0) {
            return (entry.revents & POLLIN) != 0 ? PLAT_POLL_SET : PLAT_POLL_FAILED;
        }
        if (nReady < 0 && errno != EINTR) {
            return PLAT_POLL_FAILED;
        }
        // A time-out ends the wait only once the deadline has truly passed (ppoll's timer and
        // the clock read here may round apart); an interruption waits on.
        if (nReady == 0 && MonotonicNowNs() >= qwDeadline) {
            return PLAT_POLL_TIMEOUT;
        }
    }
}
