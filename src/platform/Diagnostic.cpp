#include "platform/Diagnostic.h"

#include <cstdio>

namespace lumack::platform {

void diagnosticLine(const char *className, const QString &text)
{
    std::fprintf(stdout, "[%s] %s\n", className, text.toUtf8().constData());
    std::fflush(stdout);
}

void OnceLine::report(const QString &text)
{
    if (m_reported)
        return;
    m_reported = true;
    diagnosticLine(m_className, text);
}

} // namespace lumack::platform
