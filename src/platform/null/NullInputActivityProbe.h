#pragma once

#include "signals/SignalProbes.h"

namespace lumack::platform {

/// No input source: never any input (idle for ever, counter 0).
class NullInputActivityProbe final : public signals::InputActivityProbe
{
public:
    signals::InputSnapshot snapshot() override { return {}; }
};

} // namespace lumack::platform
