#include "backend/supabase/SupabaseClient.h"

#include "backend/BackendError.h"
#include "backend/supabase/PostgrestQuery.h"
#include "backend/supabase/RealtimeChannelPhoenix.h"
#include "backend/supabase/SharedNetwork.h"
#include "backend/supabase/SupabaseFailures.h"
#include "signals/ClientIds.h"

#include <QCoroNetworkReply>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <algorithm>

namespace lumack::backend {

namespace {

const QByteArray kSchema = QByteArrayLiteral("public");
const QByteArray kJson = QByteArrayLiteral("application/json");

/// Function names become a path segment: ASCII letters, digits, `-` and `_` only.
bool isFunctionName(QStringView name)
{
    return !name.isEmpty() && std::all_of(name.begin(), name.end(), [](QChar c) {
        return c.unicode() < 128 && (c.isLetterOrNumber() || c == u'-' || c == u'_');
    });
}

/// Whether a table or function request was refused because its access token expired. PostgREST
/// says so ("JWT expired"); the functions gateway answers "Invalid JWT" alike for an expired and a
/// bad token, so that answer earns its one retry too.
bool refusesExpiredToken(const BackendError &error)
{
    if (error.kind() != BackendError::Kind::Http || error.httpStatus() != 401)
        return false;
    const QString text = error.description().toLower();
    return error.code() == u"PGRST303" || text.contains(u"jwt expired") || text.contains(u"invalid jwt");
}

/// Decodes any JSON text, scalars included (QJsonDocument alone takes only objects and arrays).
std::optional<QJsonValue> parseJsonValue(const QByteArray &text)
{
    QJsonParseError error {};
    const QJsonDocument wrapped = QJsonDocument::fromJson('[' + text + ']', &error);
    if (error.error != QJsonParseError::NoError || wrapped.array().size() != 1)
        return std::nullopt;
    return wrapped.array().first();
}

} // namespace

SupabaseClient::SupabaseClient(
    QUrl projectUrl, QString anonKey, QNetworkAccessManager &network, SupabaseClientOptions options)
    : m_http(std::move(projectUrl), std::move(anonKey), network, options.requestTimeout)
    , m_auth(std::make_unique<SupabaseAuth>(m_http,
          options.sessionStore ? std::move(options.sessionStore) : std::make_unique<NullSessionStore>(),
          std::move(options.clock), options.refreshCheckInterval))
    , m_realtime(std::make_unique<RealtimeSocket>(m_http.projectUrl(), m_http.anonKey(),
          [this]() -> QCoro::Task<QString> { co_return co_await m_auth->accessToken(); }))
{
    // Every sign-in, refresh and sign-out changes the bearer the joined channels must carry.
    QObject::connect(m_auth.get(), &SupabaseAuth::sessionChanged, m_realtime.get(),
        [socket = m_realtime.get()] { socket->accessTokenChanged(); });
}

SupabaseClient::~SupabaseClient() = default;

void SupabaseClient::setRealtimeTimings(RealtimeTimings timings)
{
    m_realtime->setTimings(std::move(timings));
}

void SupabaseClient::setSession(AuthSession session)
{
    m_auth->setSession(std::move(session));
}

void SupabaseClient::clearSession()
{
    m_auth->setSession(std::nullopt);
}

QNetworkRequest SupabaseClient::restRequest(
    const QString &table, const QByteArray &query, bool writes, const QString &bearer) const
{
    QNetworkRequest request = m_http.request(QStringLiteral("/rest/v1/") + table, bearer);
    QUrl url = request.url();
    url.setQuery(QString::fromLatin1(query), QUrl::StrictMode);
    request.setUrl(url);
    if (writes) {
        request.setRawHeader("Content-Profile", kSchema);
        request.setHeader(QNetworkRequest::ContentTypeHeader, kJson);
    } else {
        request.setRawHeader("Accept-Profile", kSchema);
    }
    return request;
}

QCoro::Task<HttpAnswer> SupabaseClient::sendAsUser(
    QByteArray verb, RequestFor request, QByteArray body, std::optional<QUuid> onlyFor)
{
    QString bearer;
    if (onlyFor)
        bearer = co_await accessTokenOf(*onlyFor);
    else
        bearer = co_await m_auth->accessToken();
    try {
        co_return co_await m_http.send(verb, request(bearer), body);
    } catch (const BackendError &error) {
        if (bearer == m_http.anonKey() || !refusesExpiredToken(error))
            throw;
    }
    QString renewed = co_await m_auth->accessTokenAfterRejection(bearer);
    // The refresh may have waited for a sign-in of someone else that replaced the session.
    if (onlyFor)
        renewed = co_await accessTokenOf(*onlyFor);
    co_return co_await m_http.send(verb, request(renewed), body);
}

QCoro::Task<QString> SupabaseClient::accessTokenOf(QUuid userId)
{
    const AuthSession session = co_await m_auth->currentSession();
    if (session.userId != userId) {
        throw BackendError(BackendError::Kind::NotSignedIn,
            QStringLiteral("Rows of user %1 wait for their own session: another user is signed in")
                .arg(signals::uuidText(userId)));
    }
    co_return session.accessToken;
}

QCoro::Task<QJsonArray> SupabaseClient::select(SelectQuery query)
{
    const QByteArray encoded = PostgrestQuery::forSelect(query).encoded();
    const HttpAnswer answer = co_await sendAsUser(
        "GET", [&](const QString &bearer) { return restRequest(query.table, encoded, false, bearer); }, {});
    QJsonParseError error {};
    const QJsonDocument document = QJsonDocument::fromJson(answer.body, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        throw malformedAnswer(QStringLiteral("select from ") + query.table, QStringLiteral("expected a JSON array"));
    co_return document.array();
}

QCoro::Task<void> SupabaseClient::upsert(UpsertRequest request)
{
    const QByteArray encoded = PostgrestQuery::forUpsert(request).encoded();
    const QByteArray prefer = request.returnRepresentation
        ? QByteArrayLiteral("resolution=merge-duplicates,return=representation")
        : QByteArrayLiteral("resolution=merge-duplicates");
    co_await sendAsUser(
        "POST",
        [&](const QString &bearer) {
            QNetworkRequest http = restRequest(request.table, encoded, true, bearer);
            http.setRawHeader("Prefer", prefer);
            return http;
        },
        QJsonDocument(request.rows).toJson(QJsonDocument::Compact), request.asUser);
}

QCoro::Task<void> SupabaseClient::update(UpdateRequest request)
{
    const QByteArray encoded = PostgrestQuery::forUpdate(request).encoded();
    co_await sendAsUser(
        "PATCH", [&](const QString &bearer) { return restRequest(request.table, encoded, true, bearer); },
        QJsonDocument(request.values).toJson(QJsonDocument::Compact));
}

QCoro::Task<QJsonValue> SupabaseClient::invokeFunction(QString name, QJsonObject body)
{
    if (!isFunctionName(name))
        throw BackendError(
            BackendError::Kind::Invalid, QStringLiteral("function name \"%1\" is not a plain name").arg(name));
    const HttpAnswer answer = co_await sendAsUser(
        "POST",
        [&](const QString &bearer) {
            QNetworkRequest request = m_http.request(QStringLiteral("/functions/v1/") + name, bearer);
            request.setHeader(QNetworkRequest::ContentTypeHeader, kJson);
            return request;
        },
        QJsonDocument(body).toJson(QJsonDocument::Compact));
    if (answer.body.trimmed().isEmpty() || !answer.contentType.toLower().contains("json"))
        co_return QJsonValue(QJsonValue::Null);
    const std::optional<QJsonValue> value = parseJsonValue(answer.body);
    if (!value)
        throw malformedAnswer(QStringLiteral("function ") + name, QStringLiteral("the JSON body does not parse"));
    co_return *value;
}

QCoro::Task<AuthSession> SupabaseClient::currentSession()
{
    return m_auth->currentSession();
}

QCoro::Task<QUrl> SupabaseClient::oauthSignInUrl(QString provider, QUrl redirectTo)
{
    return m_auth->oauthSignInUrl(std::move(provider), std::move(redirectTo));
}

QCoro::Task<AuthSession> SupabaseClient::sessionFromCallback(QUrl callback)
{
    return m_auth->sessionFromCallback(std::move(callback));
}

QCoro::Task<AuthSession> SupabaseClient::signInWithIdToken(QString provider, QString idToken, QString nonce)
{
    return m_auth->signInWithIdToken(std::move(provider), std::move(idToken), std::move(nonce));
}

QCoro::Task<OneTimeTokenOutcome> SupabaseClient::verifyOneTimeToken(QString email, QString token)
{
    return m_auth->verifyOneTimeToken(std::move(email), std::move(token));
}

QCoro::Task<void> SupabaseClient::signOut()
{
    return m_auth->signOut();
}

std::shared_ptr<RealtimeChannel> SupabaseClient::channel(QString name)
{
    return std::make_shared<RealtimeChannelPhoenix>(std::move(name), *m_realtime);
}

} // namespace lumack::backend
