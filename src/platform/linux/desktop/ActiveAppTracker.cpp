#include "platform/linux/desktop/ActiveAppTracker.h"

namespace lumack::platform {

void ActiveAppTracker::focusMoved(const QString &appId, const QString &windowClass)
{
    if (appId == m_appId && windowClass == m_windowClass)
        return;
    const std::optional<signals::FrontmostApp> before = current();
    m_appId = appId;
    m_windowClass = windowClass;
    const std::optional<signals::FrontmostApp> after = current();
    if (m_listener && after && after != before)
        m_listener(*after);
}

std::optional<signals::FrontmostApp> ActiveAppTracker::current() const
{
    std::optional<DesktopEntry> entry;
    if (!m_appId.isEmpty())
        entry = m_index->findByAppId(m_appId);
    if (!entry && !m_windowClass.isEmpty())
        entry = m_index->findByWindowClass(m_windowClass);
    if (entry)
        return signals::FrontmostApp { entry->id, entry->name };
    QString named = m_appId.isEmpty() ? m_windowClass : m_appId;
    if (named.endsWith(QStringLiteral(".desktop")))
        named.chop(8);
    if (named.isEmpty())
        return std::nullopt;
    return signals::FrontmostApp { named, named };
}

} // namespace lumack::platform
