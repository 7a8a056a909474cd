#include "platform/linux/system/RecordedProcessActivity.h"

namespace lumack::platform {

void RecordedProcessActivity::begin(const QString &reason)
{
    if (m_held)
        return;
    m_held = true;
    m_reason = reason;
}

void RecordedProcessActivity::end()
{
    m_held = false;
    m_reason.clear();
}

} // namespace lumack::platform
