#pragma once

#include "signals/MachinePorts.h"

namespace lumack::platform {

/// Holds nothing: `isHeld` stays false whatever is asked.
class NullProcessActivity final : public signals::ProcessActivity
{
public:
    void begin(const QString &) override { }
    void end() override { }
    bool isHeld() const override { return false; }
};

} // namespace lumack::platform
