#pragma once

#include "signals/UsageSessionReducer.h"

#include <ostream>

// Readable failure messages: GoogleTest finds these through argument-dependent lookup.
namespace lumack::signals::UsageSessionReducer {
void PrintTo(const State &state, std::ostream *out);
} // namespace lumack::signals::UsageSessionReducer
