#include "backend/BackendTimestamps.h"

#include "signals/IsoInstant.h"

#include <chrono>

namespace lumack::backend {

QString isoTimestamp(signals::Instant at)
{
    return signals::formatIsoSeconds(at);
}

QString isoFractionalTimestamp(signals::Instant at)
{
    return signals::formatIsoMillis(at);
}

QString isoMicrosecondTimestamp(signals::Instant at)
{
    using namespace std::chrono;
    const QString whole = signals::formatIsoSeconds(at);
    const auto micros = (at - floor<seconds>(at)).count();
    return whole.left(whole.size() - 1) + u'.' + QStringLiteral("%1").arg(micros, 6, 10, QLatin1Char('0')) + u'Z';
}

std::optional<signals::Instant> parseBackendTimestamp(QStringView text)
{
    if (const auto whole = signals::parseIsoInstant(text, signals::FractionalSeconds::Reject))
        return whole;
    return signals::parseIsoInstant(text, signals::FractionalSeconds::Allow);
}

QString unexpectedTimestampFormat(QStringView text)
{
    return QStringLiteral("Unexpected timestamp format: ") + text.toString();
}

} // namespace lumack::backend
