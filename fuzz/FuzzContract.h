#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QLoggingCategory>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

// What every harness shares: the input as Qt sees it, and the check that turns a broken contract
// into a crash libFuzzer records (with the input that caused it) like any sanitizer report.
namespace lumack::fuzz {

/// The harness input as bytes that own no copy; valid for the current call only.
inline QByteArrayView bytesOf(const std::uint8_t *data, std::size_t size)
{
    return QByteArrayView(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
}

/// Aborts with `what` (and `detail`, when given) unless `holds`.
inline void require(bool holds, const char *what, const QString &detail = {})
{
    if (holds)
        return;
    std::fprintf(stderr, "contract broken: %s%s%s\n", what, detail.isEmpty() ? "" : ": ", detail.toUtf8().constData());
    std::abort();
}

/// Silences the project's logging, which would otherwise print a line for many rejected inputs
/// and slow the run down to the speed of the terminal.
inline void quietLogging()
{
    QLoggingCategory::setFilterRules(QStringLiteral("*=false"));
}

} // namespace lumack::fuzz
