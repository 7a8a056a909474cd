#pragma once

#include "signals/SignalProbes.h"

namespace lumack::platform {

/// No window system: no application is ever in front.
class NullFrontmostAppProbe final : public signals::FrontmostAppProbe
{
public:
    std::optional<signals::FrontmostApp> currentFrontmostApp() override { return std::nullopt; }
};

} // namespace lumack::platform
