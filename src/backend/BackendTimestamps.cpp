#include "backend/BackendTimestamps.h"

#include "signals/IsoInstant.h"

namespace lumack::backend {

QString isoTimestamp(signals::Instant at)
{
    return signals::formatIsoSeconds(at);
}

QString isoFractionalTimestamp(signals::Instant at)
{
    return signals::formatIsoMillis(at);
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
