#include "platform/Diagnostic.h"

#include "signals/DiagnosticLog.h"

namespace lumack::platform {

void diagnosticLine(const char *className, const QString &text)
{
    signals::writeDiagnosticLine(QStringLiteral("[%1] %2").arg(QLatin1StringView(className), text));
}

void OnceLine::report(const QString &text)
{
    if (m_reported)
        return;
    m_reported = true;
    diagnosticLine(m_className, text);
}

} // namespace lumack::platform
