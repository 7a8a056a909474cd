#include "platform/Diagnostic.h"

#include "signals/Logging.h"

namespace lumack::platform {

void diagnosticLine(const char *className, const QString &text)
{
    logging::info(lcPlatform(), className, text);
}

void OnceLine::report(const QString &text)
{
    if (m_reported)
        return;
    m_reported = true;
    diagnosticLine(m_className, text);
}

} // namespace lumack::platform
