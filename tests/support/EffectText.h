#pragma once

#include "signals/FocusSegmentReducer.h"
#include "signals/PresenceReducer.h"
#include "signals/UsageSessionReducer.h"

#include <string>
#include <vector>

/// Short readable renderings of reducer effects, so that a table row that fails prints what the
/// reducer did next to what it should have done:
///   usage:    "upsert #1 2025-03-01T09:14:57Z..2025-03-01T09:15:00Z open [UTC]", "beginNap", "endNap",
///             "journal" (a record of a session held open by video adds " video"; "final" replaces "open")
///   focus:    "push com.a 'com.a name' 2025-03-01T09:15:00Z..2025-03-01T09:16:00Z [UTC]", "heartbeat"
///   presence: "push 2025-03-01T09:15:00Z..2025-03-01T09:15:30Z [UTC]", "heartbeat"
/// Client ids made by SequentialClientIds print as "#n"; other ids print in full. Instants with a
/// sub-second part print with milliseconds.
namespace lumack::test {

std::string instantText(signals::Instant at);
std::string clientIdText(const QUuid &id);

std::string effectText(const signals::UsageSessionReducer::Effect &effect);
std::string effectText(const signals::FocusSegmentReducer::Effect &effect);
std::string effectText(const signals::PresenceReducer::Effect &effect);

/// The effects joined by "; " (empty when there are none).
template<class Effect> std::string effectsText(const std::vector<Effect> &effects)
{
    std::string text;
    for (const Effect &effect : effects) {
        if (!text.empty())
            text += "; ";
        text += effectText(effect);
    }
    return text;
}

} // namespace lumack::test
