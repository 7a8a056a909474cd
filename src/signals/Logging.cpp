#include "signals/Logging.h"

#include <QMutex>

#include <sys/stat.h>

#include <cstdio>

namespace lumack {
Q_LOGGING_CATEGORY(lcSignals, "lumack.signals", QtInfoMsg)
Q_LOGGING_CATEGORY(lcOutbox, "lumack.outbox", QtInfoMsg)
Q_LOGGING_CATEGORY(lcBackend, "lumack.backend", QtInfoMsg)
Q_LOGGING_CATEGORY(lcDelivery, "lumack.delivery", QtInfoMsg)
Q_LOGGING_CATEGORY(lcSources, "lumack.sources", QtInfoMsg)
Q_LOGGING_CATEGORY(lcAccount, "lumack.account", QtInfoMsg)
Q_LOGGING_CATEGORY(lcPlatform, "lumack.platform", QtInfoMsg)
Q_LOGGING_CATEGORY(lcApp, "lumack.app", QtInfoMsg)
} // namespace lumack

namespace lumack::logging {

namespace {

QMutex &sinkMutex()
{
    static QMutex mutex;
    return mutex;
}

Sink &currentSink()
{
    static Sink sink;
    return sink;
}

/// systemd names the stream it connected to standard output as "device:inode" in JOURNAL_STREAM;
/// only when standard output still is that stream do priority prefixes mean anything.
bool stdoutIsJournal()
{
    static const bool journal = [] {
        const QByteArray stream = qgetenv("JOURNAL_STREAM");
        struct stat status
        {
        };
        if (stream.isEmpty() || fstat(fileno(stdout), &status) != 0)
            return false;
        const QList<QByteArray> parts = stream.split(':');
        return parts.size() == 2 && parts[0].toULongLong() == static_cast<qulonglong>(status.st_dev)
            && parts[1].toULongLong() == static_cast<qulonglong>(status.st_ino);
    }();
    return journal;
}

bool enabled(QtMsgType type, const QLoggingCategory &category)
{
    switch (type) {
    case QtDebugMsg:
        return category.isDebugEnabled();
    case QtInfoMsg:
        return category.isInfoEnabled();
    case QtWarningMsg:
        return category.isWarningEnabled();
    case QtCriticalMsg:
    case QtFatalMsg:
        return category.isCriticalEnabled();
    }
    return true;
}

} // namespace

void write(QtMsgType type, const QLoggingCategory &category, const char *className, const QString &text)
{
    if (!enabled(type, category))
        return;
    const QString line = QStringLiteral("[%1] %2").arg(QLatin1StringView(className), text);
    QMutexLocker lock(&sinkMutex());
    if (currentSink()) {
        currentSink()(type, line);
        return;
    }
    QByteArray bytes;
    if (stdoutIsJournal())
        bytes = (type == QtInfoMsg || type == QtDebugMsg) ? "<6>" : "<4>";
    bytes += line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fflush(stdout);
}

Sink setSink(Sink sink)
{
    QMutexLocker lock(&sinkMutex());
    return std::exchange(currentSink(), std::move(sink));
}

void OnceLine::report(const QString &text)
{
    if (m_reported)
        return;
    m_reported = true;
    info(*m_category, m_className, text);
}

} // namespace lumack::logging
