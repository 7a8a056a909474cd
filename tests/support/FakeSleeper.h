#pragma once

#include "outbox/SignalOutbox.h"

#include <functional>
#include <vector>

namespace lumack::test {

/// A sleeper that returns at once and records the seconds it was asked to wait. `onSleep`, when
/// set, runs inside each sleep (before it returns), as code interleaving with the sleeper would.
class FakeSleeper
{
public:
    /// The outbox's sleeper; `this` must outlive every drain that uses it.
    outbox::SignalOutbox::Sleeper function();

    const std::vector<double> &waits() const { return m_waits; }
    std::function<void()> onSleep;

private:
    std::vector<double> m_waits;
};

} // namespace lumack::test
