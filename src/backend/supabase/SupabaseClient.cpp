#include "backend/supabase/SupabaseClient.h"

#include "backend/BackendError.h"
#include "backend/supabase/PostgrestQuery.h"
#include "backend/supabase/RealtimeChannelPhoenix.h"
#include "backend/supabase/SharedNetwork.h"
#include "backend/supabase/SupabaseFailures.h"

#include <QCoroNetworkReply>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <algorithm>

namespace lumack::backend {

namespace {

const QByteArray kSchema = QByteArrayLiteral("public");
const QByteArray kJson = QByteArrayLiteral("application/json");

[[noreturn]] void notAvailableYet(const QString &what)
{
    throw BackendError(
        BackendError::Kind::NotAvailable, what + QStringLiteral(" with the hosted backend is not available yet"));
}

/// Function names become a path segment: ASCII letters, digits, `-` and `_` only.
bool isFunctionName(QStringView name)
{
    return !name.isEmpty() && std::all_of(name.begin(), name.end(), [](QChar c) {
        return c.unicode() < 128 && (c.isLetterOrNumber() || c == u'-' || c == u'_');
    });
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
    QUrl projectUrl, QString anonKey, QNetworkAccessManager &network, std::chrono::milliseconds requestTimeout)
    : m_projectUrl(std::move(projectUrl))
    , m_anonKey(std::move(anonKey))
    , m_network(network)
    , m_requestTimeout(requestTimeout)
    , m_realtime(std::make_unique<RealtimeSocket>(m_projectUrl, m_anonKey, [this]() -> QCoro::Task<QString> {
        // A copy: QCoro moves from an lvalue given to co_return.
        co_return QString(m_session ? m_session->accessToken : m_anonKey);
    }))
{ }

SupabaseClient::~SupabaseClient() = default;

void SupabaseClient::setRealtimeTimings(RealtimeTimings timings)
{
    m_realtime->setTimings(std::move(timings));
}

void SupabaseClient::setSession(AuthSession session)
{
    const bool newToken = !m_session || m_session->accessToken != session.accessToken;
    m_session = std::move(session);
    if (newToken)
        m_realtime->accessTokenChanged();
}

void SupabaseClient::clearSession()
{
    m_session.reset();
    m_realtime->accessTokenChanged();
}

QNetworkRequest SupabaseClient::baseRequest(const QString &path) const
{
    QNetworkRequest request(projectEndpoint(m_projectUrl, path));
    request.setRawHeader("apikey", m_anonKey.toUtf8());
    const QString &bearer = m_session ? m_session->accessToken : m_anonKey;
    request.setRawHeader("Authorization", "Bearer " + bearer.toUtf8());
    request.setTransferTimeout(static_cast<int>(m_requestTimeout.count()));
    return request;
}

QNetworkRequest SupabaseClient::restRequest(const QString &table, const QByteArray &query, bool writes) const
{
    QNetworkRequest request = baseRequest(QStringLiteral("/rest/v1/") + table);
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

QCoro::Task<SupabaseClient::Answer> SupabaseClient::send(QByteArray verb, QNetworkRequest request, QByteArray body)
{
    const OwnedReply reply(verb == "GET" ? m_network.get(request)
            : verb == "POST"             ? m_network.post(request, body)
                                         : m_network.sendCustomRequest(request, verb, body));
    co_await reply.get();
    if (!reply.get())
        throw BackendError(BackendError::Kind::Network, QStringLiteral("Network error: the request was abandoned"));

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const bool success = status.isValid() && status.toInt() >= 200 && status.toInt() < 300;
    // A success status whose body broke off is as undelivered as no answer at all.
    if (!status.isValid() || (success && reply->error() != QNetworkReply::NoError))
        throw failureFromNetwork(*reply.get(), m_requestTimeout);
    Answer answer { status.toInt(), reply->readAll(), reply->header(QNetworkRequest::ContentTypeHeader).toByteArray() };
    if (!success)
        throw failureFromAnswer(answer.status, answer.body, *reply.get());
    co_return answer;
}

QCoro::Task<QJsonArray> SupabaseClient::select(SelectQuery query)
{
    const QByteArray encoded = PostgrestQuery::forSelect(query).encoded();
    const Answer answer = co_await send("GET", restRequest(query.table, encoded, false), {});
    QJsonParseError error {};
    const QJsonDocument document = QJsonDocument::fromJson(answer.body, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        throw malformedAnswer(QStringLiteral("select from ") + query.table, QStringLiteral("expected a JSON array"));
    co_return document.array();
}

QCoro::Task<void> SupabaseClient::upsert(UpsertRequest request)
{
    const QByteArray encoded = PostgrestQuery::forUpsert(request).encoded();
    QNetworkRequest http = restRequest(request.table, encoded, true);
    http.setRawHeader("Prefer",
        request.returnRepresentation ? QByteArrayLiteral("resolution=merge-duplicates,return=representation")
                                     : QByteArrayLiteral("resolution=merge-duplicates"));
    co_await send("POST", http, QJsonDocument(request.rows).toJson(QJsonDocument::Compact));
}

QCoro::Task<void> SupabaseClient::update(UpdateRequest request)
{
    const QByteArray encoded = PostgrestQuery::forUpdate(request).encoded();
    co_await send("PATCH", restRequest(request.table, encoded, true),
        QJsonDocument(request.values).toJson(QJsonDocument::Compact));
}

QCoro::Task<QJsonValue> SupabaseClient::invokeFunction(QString name, QJsonObject body)
{
    if (!isFunctionName(name))
        throw BackendError(
            BackendError::Kind::Invalid, QStringLiteral("function name \"%1\" is not a plain name").arg(name));
    QNetworkRequest request = baseRequest(QStringLiteral("/functions/v1/") + name);
    request.setHeader(QNetworkRequest::ContentTypeHeader, kJson);
    const Answer answer = co_await send("POST", request, QJsonDocument(body).toJson(QJsonDocument::Compact));
    if (answer.body.trimmed().isEmpty() || !answer.contentType.toLower().contains("json"))
        co_return QJsonValue(QJsonValue::Null);
    const std::optional<QJsonValue> value = parseJsonValue(answer.body);
    if (!value)
        throw malformedAnswer(QStringLiteral("function ") + name, QStringLiteral("the JSON body does not parse"));
    co_return *value;
}

QCoro::Task<AuthSession> SupabaseClient::currentSession()
{
    if (!m_session)
        throw BackendError(BackendError::Kind::NotSignedIn, QStringLiteral("Nobody is signed in"));
    // A copy: QCoro moves from any non-const lvalue given to co_return, which would empty the session.
    co_return AuthSession(*m_session);
}

QCoro::Task<QUrl> SupabaseClient::oauthSignInUrl(QString provider, QUrl)
{
    notAvailableYet(QStringLiteral("OAuth sign-in with ") + provider);
    co_return QUrl();
}

QCoro::Task<AuthSession> SupabaseClient::sessionFromCallback(QUrl)
{
    notAvailableYet(QStringLiteral("Completing an OAuth sign-in"));
    co_return AuthSession();
}

QCoro::Task<AuthSession> SupabaseClient::signInWithIdToken(QString provider, QString, QString)
{
    notAvailableYet(QStringLiteral("ID-token sign-in with ") + provider);
    co_return AuthSession();
}

QCoro::Task<AuthSession> SupabaseClient::verifyOneTimeToken(QString, QString)
{
    notAvailableYet(QStringLiteral("One-time token sign-in"));
    co_return AuthSession();
}

QCoro::Task<void> SupabaseClient::signOut()
{
    notAvailableYet(QStringLiteral("Signing out"));
    co_return;
}

std::shared_ptr<RealtimeChannel> SupabaseClient::channel(QString name)
{
    return std::make_shared<RealtimeChannelPhoenix>(std::move(name), *m_realtime);
}

} // namespace lumack::backend
