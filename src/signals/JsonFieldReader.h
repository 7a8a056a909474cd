#pragma once

#include "signals/Instant.h"

#include <QJsonObject>
#include <QLatin1StringView>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <optional>

namespace lumack::signals {

/// Reads typed fields out of one JSON object and keeps the first failure as a readable reason
/// ("\"startedAt\" is not a whole-second ISO-8601 instant"). Each read returns a default value
/// after a failure; callers check `ok()` once at the end. Optional readers treat an absent key
/// and a JSON null alike as absent.
class JsonFieldReader
{
public:
    /// `path` prefixes key names in messages, e.g. "openSession." for a nested object.
    explicit JsonFieldReader(QJsonObject object, QString path = {});

    QString string(QLatin1StringView key);
    bool boolean(QLatin1StringView key);
    double number(QLatin1StringView key);
    std::uint64_t unsignedInteger(QLatin1StringView key);
    /// Whole-second internet date-time (`Z` or an offset); fractions are an error.
    Instant instant(QLatin1StringView key);
    /// Canonical UUID text.
    QUuid uuid(QLatin1StringView key);
    QJsonObject object(QLatin1StringView key);

    std::optional<double> optionalNumber(QLatin1StringView key);
    std::optional<Instant> optionalInstant(QLatin1StringView key);
    std::optional<QJsonObject> optionalObject(QLatin1StringView key);

    bool ok() const { return m_error.isEmpty(); }
    const QString &error() const { return m_error; }
    /// Records a failure found by the caller (the first one wins).
    void fail(const QString &reason);

private:
    std::optional<QJsonValue> required(QLatin1StringView key);
    bool present(QLatin1StringView key) const;
    void wrongType(QLatin1StringView key, const char *expected);

    QJsonObject m_object;
    QString m_path;
    QString m_error;
};

} // namespace lumack::signals
