#pragma once

#include <QLoggingCategory>
#include <QString>

#include <functional>

// The one diagnostic facility. Every layer writes under its own category, so `QT_LOGGING_RULES`
// (for example "lumack.platform.info=false") silences a layer, and every line reads
// "[ClassName] what happened" on standard output. Lines never carry secrets (tokens, verifiers,
// nonces): callers pass descriptions, never credentials.
namespace lumack {
Q_DECLARE_LOGGING_CATEGORY(lcSignals)
Q_DECLARE_LOGGING_CATEGORY(lcOutbox)
Q_DECLARE_LOGGING_CATEGORY(lcBackend)
Q_DECLARE_LOGGING_CATEGORY(lcDelivery)
Q_DECLARE_LOGGING_CATEGORY(lcSources)
Q_DECLARE_LOGGING_CATEGORY(lcAccount)
Q_DECLARE_LOGGING_CATEGORY(lcPlatform)
Q_DECLARE_LOGGING_CATEGORY(lcApp)
} // namespace lumack

namespace lumack::logging {

/// Writes "[className] text" when `category` is enabled for `type`. Any thread; each line is
/// written whole. When standard output is the systemd journal, the line carries the matching
/// syslog priority (warning for `QtWarningMsg` and above, info below) so journald sorts it.
void write(QtMsgType type, const QLoggingCategory &category, const char *className, const QString &text);
inline void info(const QLoggingCategory &category, const char *className, const QString &text)
{
    write(QtInfoMsg, category, className, text);
}
inline void warning(const QLoggingCategory &category, const char *className, const QString &text)
{
    write(QtWarningMsg, category, className, text);
}

/// Receives each enabled line ("[ClassName] text") instead of standard output.
using Sink = std::function<void(QtMsgType type, const QString &line)>;
/// Redirects the lines (tests capture them); an empty sink restores standard output. Returns the
/// previous sink.
Sink setSink(Sink sink);

/// Reports a lasting condition (no display, no service) once instead of at every attempt.
/// Re-armed by `reset` when the condition clears, so a later relapse is reported again.
class OnceLine
{
public:
    OnceLine(const QLoggingCategory &category, const char *className)
        : m_category(&category)
        , m_className(className)
    { }
    void report(const QString &text);
    void reset() { m_reported = false; }
    bool reported() const { return m_reported; }

private:
    const QLoggingCategory *m_category;
    const char *m_className;
    bool m_reported = false;
};

} // namespace lumack::logging
