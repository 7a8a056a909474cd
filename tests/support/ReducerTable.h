#pragma once

#include "support/EffectText.h"
#include "support/TickBuilder.h"

#include "signals/ClientIds.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumack::test {

/// One row of a reducer table: a tick and the effects it must produce, rendered by effectsText
/// ("" for none).
struct Step
{
    TickSpec tick;
    std::string effects;
};

/// Feeds `steps` in order to `reduce(state, tick)` and checks each step's effects; a mismatch names
/// the case, the 1-based step and the tick's wall time.
template<class State, class Reduce>
void runSteps(const std::string &caseName, State &state, const std::vector<Step> &steps, Reduce &&reduce)
{
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const auto effects = reduce(state, makeTick(steps[i].tick));
        EXPECT_EQ(effectsText(effects), steps[i].effects)
            << caseName << ", step " << i + 1 << " (" << steps[i].tick.wall << ")";
    }
}

/// A named sequence of steps, run from the reducer's initial state in `zone`.
struct Case
{
    std::string name;
    std::vector<Step> steps;
    QString zone = QStringLiteral("UTC");
};

/// Runs each case from `initialState(case.zone)` with fresh sequential client ids (#1, #2, ...);
/// `reduce(state, tick, ids)` applies one tick.
template<class State, class Reduce>
void runCases(const std::vector<Case> &cases, State (*initialState)(QString), Reduce reduce)
{
    for (const Case &c : cases) {
        State state = initialState(c.zone);
        signals::SequentialClientIds ids;
        runSteps(
            c.name, state, c.steps, [&](State &s, const signals::SignalTick &tick) { return reduce(s, tick, ids); });
    }
}

} // namespace lumack::test
