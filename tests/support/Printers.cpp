#include "support/Printers.h"

#include "signals/SignalJson.h"

namespace lumack::signals::UsageSessionReducer {

void PrintTo(const State &state, std::ostream *out)
{
    *out << signaljson::encodeUsageStateText(state).toStdString();
}

} // namespace lumack::signals::UsageSessionReducer
