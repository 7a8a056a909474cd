#pragma once

#include "signals/SignalProbes.h"

namespace lumack::platform {

/// No power-management service: nobody keeps the display awake.
class NullPowerAssertionProbe final : public signals::PowerAssertionProbe
{
public:
    std::optional<QString> displaySleepAssertionOwner() override { return std::nullopt; }
};

} // namespace lumack::platform
