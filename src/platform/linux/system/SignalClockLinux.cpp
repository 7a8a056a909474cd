#include "platform/linux/system/SignalClockLinux.h"

#include <chrono>
#include <ctime>

namespace lumack::platform {
namespace {

double secondsOf(clockid_t clock)
{
    timespec now {};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

} // namespace

signals::Instant SignalClockLinux::wallNow() const
{
    return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
}

double SignalClockLinux::monotonicNow() const
{
    return secondsOf(CLOCK_BOOTTIME);
}

double SignalClockLinux::awakeNow() const
{
    return secondsOf(CLOCK_MONOTONIC);
}

} // namespace lumack::platform
