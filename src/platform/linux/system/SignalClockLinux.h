#pragma once

#include "signals/SignalProbes.h"

namespace lumack::platform {

/// The system clocks: `monotonicNow` is CLOCK_BOOTTIME (counts through suspend), `awakeNow` is
/// CLOCK_MONOTONIC (stands still in suspend); both restart near zero at boot. Stateless.
class SignalClockLinux final : public signals::SignalClock
{
public:
    signals::Instant wallNow() const override;
    double monotonicNow() const override;
    double awakeNow() const override;
};

} // namespace lumack::platform
