#include "signals/DiagnosticLog.h"

#include <QMutex>

#include <cstdio>

namespace lumack::signals {

namespace {
QMutex &sinkMutex()
{
    static QMutex mutex;
    return mutex;
}

std::function<void(const QString &)> &sink()
{
    static std::function<void(const QString &)> current;
    return current;
}
} // namespace

void writeDiagnosticLine(const QString &line)
{
    QMutexLocker lock(&sinkMutex());
    if (sink()) {
        sink()(line);
        return;
    }
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fflush(stdout);
}

std::function<void(const QString &)> setDiagnosticSink(std::function<void(const QString &)> newSink)
{
    QMutexLocker lock(&sinkMutex());
    return std::exchange(sink(), std::move(newSink));
}

} // namespace lumack::signals
