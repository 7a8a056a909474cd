#pragma once

#include "signals/MachinePorts.h"

namespace lumack::platform {

/// Linux does not throttle background processes' timers, so holding the activity needs no system
/// call; this keeps only the state, which the recorder's status and tests read.
class RecordedProcessActivity final : public signals::ProcessActivity
{
public:
    void begin(const QString &reason) override;
    void end() override;
    bool isHeld() const override { return m_held; }
    /// The reason given when the held activity began; empty when none is held.
    const QString &reason() const { return m_reason; }

private:
    bool m_held = false;
    QString m_reason;
};

} // namespace lumack::platform
