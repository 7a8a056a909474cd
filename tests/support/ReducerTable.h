#pragma once

#include "support/EffectText.h"
#include "support/TickBuilder.h"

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

} // namespace lumack::test
