#include "backend/supabase/AuthWire.h"

#include "signals/ClientIds.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QUrlQuery>

namespace lumack::backend::authwire {

namespace {

constexpr int kStoredVersion = 1;
constexpr qsizetype kVerifierBytes = 48; // 64 characters once encoded

// The longest token lifetime taken from the server: far above any real one (hours), and small
// enough that adding it to any instant of the stored range cannot overflow an `Instant`.
constexpr qint64 kMaxLifetimeSeconds = 366LL * 24 * 3600;
// Stored expiries lie in [1970-01-01, 9999-12-31T23:59:59Z]; others are damage.
constexpr qint64 kMaxUnixSeconds = 253'402'300'799LL;

QByteArray base64Url(const QByteArray &bytes)
{
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

qint64 unixSeconds(signals::Instant at)
{
    return std::chrono::duration_cast<std::chrono::seconds>(at.time_since_epoch()).count();
}

signals::Instant fromUnixSeconds(qint64 seconds)
{
    return signals::Instant(std::chrono::seconds(seconds));
}

/// A JSON number that holds a whole number of seconds in [`least`, `most`]. The bounds are checked
/// on the double before any conversion, so that no number the server sends (1e19, -1e300) reaches
/// an integer cast out of range.
std::optional<qint64> wholeSeconds(const QJsonValue &value, qint64 least, qint64 most)
{
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    if (!(number >= static_cast<double>(least) && number <= static_cast<double>(most)))
        return std::nullopt;
    const auto whole = static_cast<qint64>(number);
    if (number != static_cast<double>(whole))
        return std::nullopt;
    return whole;
}

QString nonEmptyText(const QJsonObject &object, QLatin1StringView key)
{
    const QJsonValue value = object.value(key);
    return value.isString() ? value.toString() : QString();
}

/// The project's base URL as stored: without query, fragment or trailing slashes.
QString projectKey(const QUrl &project)
{
    QString key = project.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment).toString();
    while (key.endsWith(u'/'))
        key.chop(1);
    return key;
}

QJsonObject sessionJson(const AuthSession &session)
{
    QJsonObject json { { QStringLiteral("access_token"), session.accessToken },
        { QStringLiteral("refresh_token"), session.refreshToken },
        { QStringLiteral("user"),
            QJsonObject { { QStringLiteral("id"), session.userId.toString(QUuid::WithoutBraces) },
                { QStringLiteral("email"), session.email } } } };
    if (session.expiresAt)
        json.insert(QStringLiteral("expires_at"), unixSeconds(*session.expiresAt));
    return json;
}

} // namespace

std::optional<AuthUser> userFrom(const QJsonObject &user)
{
    const std::optional<QUuid> id = signals::uuidFromText(nonEmptyText(user, QLatin1StringView("id")));
    if (!id)
        return std::nullopt;
    return AuthUser { *id, nonEmptyText(user, QLatin1StringView("email")) };
}

std::optional<AuthSession> sessionFrom(const QJsonObject &body, signals::Instant now)
{
    const QString access = nonEmptyText(body, QLatin1StringView("access_token"));
    const QString refresh = nonEmptyText(body, QLatin1StringView("refresh_token"));
    const std::optional<qint64> expiresIn
        = wholeSeconds(body.value(QLatin1StringView("expires_in")), 0, kMaxLifetimeSeconds);
    const std::optional<AuthUser> user = userFrom(body.value(QLatin1StringView("user")).toObject());
    if (access.isEmpty() || refresh.isEmpty() || !expiresIn || !user)
        return std::nullopt;
    return AuthSession { user->id, access, refresh, now + std::chrono::seconds(*expiresIn), user->email };
}

std::variant<QString, BackendError> codeFromCallback(const QUrl &callback)
{
    // The auth server writes spaces as '+', which QUrlQuery leaves alone.
    const auto parameters = [](QString text) { return QUrlQuery(text.replace(u'+', QStringLiteral("%20"))); };
    for (const QUrlQuery &found :
        { parameters(callback.query(QUrl::FullyEncoded)), parameters(callback.fragment(QUrl::FullyEncoded)) }) {
        const QString error = found.queryItemValue(QStringLiteral("error"), QUrl::FullyDecoded);
        if (error.isEmpty())
            continue;
        QString code = found.queryItemValue(QStringLiteral("error_code"), QUrl::FullyDecoded);
        if (code.isEmpty())
            code = error;
        const QString description = found.queryItemValue(QStringLiteral("error_description"), QUrl::FullyDecoded);
        return BackendError(BackendError::Kind::Invalid,
            QStringLiteral("The sign-in was refused: %1%2")
                .arg(code, description.isEmpty() ? QString() : QStringLiteral(": ") + description),
            0, code);
    }
    const QString code = QUrlQuery(callback.query()).queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded);
    if (code.isEmpty())
        return BackendError(BackendError::Kind::StrayCallback, QStringLiteral("The callback URL carries no code"));
    return code;
}

QString newCodeVerifier()
{
    QByteArray bytes(kVerifierBytes, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(
        reinterpret_cast<quint32 *>(bytes.data()), static_cast<qsizetype>(bytes.size() / sizeof(quint32)));
    return QString::fromLatin1(base64Url(bytes));
}

QString codeChallenge(const QString &verifier)
{
    return QString::fromLatin1(base64Url(QCryptographicHash::hash(verifier.toUtf8(), QCryptographicHash::Sha256)));
}

QByteArray encodeStored(const StoredAuth &stored, const QUrl &project)
{
    QJsonObject json { { QStringLiteral("version"), kStoredVersion },
        { QStringLiteral("project"), projectKey(project) } };
    if (stored.session)
        json.insert(QStringLiteral("session"), sessionJson(*stored.session));
    if (!stored.codeVerifier.isEmpty())
        json.insert(QStringLiteral("code_verifier"), stored.codeVerifier);
    return QJsonDocument(json).toJson(QJsonDocument::Compact);
}

DecodedStored decodeStored(const QByteArray &bytes, const QUrl &project)
{
    QJsonParseError error {};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return { {}, QStringLiteral("it is not a JSON object") };
    const QJsonObject json = document.object();
    if (json.value(QLatin1StringView("version")) != QJsonValue(kStoredVersion))
        return { {}, QStringLiteral("it has an unknown version") };
    if (json.value(QLatin1StringView("project")).toString() != projectKey(project))
        return { {}, QStringLiteral("it belongs to another project") };

    StoredAuth stored;
    stored.codeVerifier = nonEmptyText(json, QLatin1StringView("code_verifier"));
    if (json.contains(QLatin1StringView("session"))) {
        const QJsonObject session = json.value(QLatin1StringView("session")).toObject();
        const std::optional<AuthUser> user = userFrom(session.value(QLatin1StringView("user")).toObject());
        const QString access = nonEmptyText(session, QLatin1StringView("access_token"));
        const QString refresh = nonEmptyText(session, QLatin1StringView("refresh_token"));
        if (!user || access.isEmpty() || refresh.isEmpty())
            return { {}, QStringLiteral("its session is incomplete") };
        const QJsonValue expiry = session.value(QLatin1StringView("expires_at"));
        const std::optional<qint64> expiresAt = wholeSeconds(expiry, 0, kMaxUnixSeconds);
        if (!expiry.isUndefined() && !expiresAt)
            return { {}, QStringLiteral("its session has an expiry out of range") };
        stored.session = AuthSession { user->id, access, refresh,
            expiresAt ? std::optional(fromUnixSeconds(*expiresAt)) : std::nullopt, user->email };
    }
    return { stored, {} };
}

} // namespace lumack::backend::authwire
