#pragma once

#include "signals/MachinePorts.h"

namespace lumack::platform {

/// A system that never reports anything; the recorder then runs on its poll timer alone.
class NullSystemEvents final : public signals::SystemEvents
{
    Q_OBJECT

public:
    using signals::SystemEvents::SystemEvents;
};

} // namespace lumack::platform
