#pragma once

#include <QString>

namespace lumack::platform {

/// Writes one diagnostic line "[className] text" to standard output. Nothing on the signal path is
/// shown to the user; these lines are for whoever reads the process output or the journal.
void diagnosticLine(const char *className, const QString &text);

/// Lets a component report a lasting condition (no display, no service) once instead of every tick.
/// Re-armed by `reset` when the condition clears, so a later relapse is reported again.
class OnceLine
{
public:
    explicit OnceLine(const char *className)
        : m_className(className)
    { }
    void report(const QString &text);
    void reset() { m_reported = false; }
    bool reported() const { return m_reported; }

private:
    const char *m_className;
    bool m_reported = false;
};

} // namespace lumack::platform
