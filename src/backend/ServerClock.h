#pragma once

#include "signals/DeliveryPorts.h"
#include "signals/Instant.h"

namespace lumack::backend {

/// The estimate of the backend's clock relative to this machine's wall clock, applied to every
/// instant the application sends to the backend. Lives on the main thread; `offset` and `lastSync`
/// change together, so a reader never sees half of an update.
class ServerClock : public signals::ServerClockSync
{
public:
    /// Server time minus local time, in seconds; 0 until the first successful measurement.
    virtual double offset() const = 0;
    /// `local` shifted by the current offset.
    signals::Instant serverTime(signals::Instant local) const { return signals::addSeconds(local, offset()); }
};

/// The clock of a backend that shares this machine's time (the embedded store): it never measures
/// and its offset stays 0.
class NullServerClock final : public ServerClock
{
public:
    double offset() const override { return 0.0; }
    std::optional<signals::Instant> lastSync() const override { return std::nullopt; }
    void startSync() override { }
};

} // namespace lumack::backend
