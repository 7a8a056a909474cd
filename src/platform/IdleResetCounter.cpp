#include "platform/IdleResetCounter.h"

namespace lumack::platform {

void IdleResetCounter::observe(double idleSeconds, double atSeconds)
{
    const double lastInputAt = atSeconds - idleSeconds;
    if (m_lastInputAt && lastInputAt > *m_lastInputAt + kToleranceSeconds)
        ++m_count;
    // The newest reading always becomes the base, so that small drifts are judged one reading at a
    // time and never add up to a count.
    m_lastInputAt = lastInputAt;
}

} // namespace lumack::platform
