#pragma once

#include "platform/SystemEvents.h"

namespace lumack::platform {

/// A system that never reports anything; the recorder then runs on its poll timer alone.
class NullSystemEvents final : public SystemEvents
{
    Q_OBJECT

public:
    using SystemEvents::SystemEvents;
};

} // namespace lumack::platform
