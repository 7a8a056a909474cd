#include "backend/supabase/SupabaseAuth.h"

#include "backend/BackendError.h"
#include "backend/EndpointUrl.h"
#include "backend/supabase/SharedNetwork.h"
#include "backend/supabase/SupabaseFailures.h"
#include "backend/supabase/SupabaseHttp.h"
#include "signals/Logging.h"
#include "signals/Tasks.h"

#include <QJsonDocument>
#include <QNetworkInformation>
#include <QUrlQuery>

#include <algorithm>

namespace lumack::backend {

namespace {

using namespace std::chrono_literals;

const QByteArray kApiVersion = QByteArrayLiteral("2024-01-01");
const QByteArray kJsonUtf8 = QByteArrayLiteral("application/json;charset=UTF-8");

constexpr const char *kClassName = "SupabaseAuth";

void warn(const QString &text)
{
    logging::warning(lcBackend(), kClassName, text);
}

BackendError notSignedIn(const QString &why)
{
    return BackendError(BackendError::Kind::NotSignedIn, why);
}

/// Whether the auth server's refusal of a refresh token means the session is over for good (the
/// token was used already, is unknown, or was revoked), as opposed to a failure worth retrying
/// later (no answer, rate limit, server trouble).
bool endsSession(const BackendError &error)
{
    const int status = error.httpStatus();
    return error.kind() == BackendError::Kind::Http && status >= 400 && status < 500 && status != 408 && status != 429;
}

/// Provider names go into a query; plain lower-case names only.
bool isProviderName(QStringView name)
{
    return !name.isEmpty() && std::all_of(name.begin(), name.end(), [](QChar c) {
        return (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'_' || c == u'-';
    });
}

} // namespace

SupabaseAuth::SupabaseAuth(SupabaseHttp &http, std::unique_ptr<SessionStore> store, signals::WallClock clock,
    std::chrono::milliseconds checkInterval, QObject *parent)
    : QObject(parent)
    , m_http(http)
    , m_store(std::move(store))
    , m_clock(std::move(clock))
{
    m_check.setInterval(checkInterval);
    connect(&m_check, &QTimer::timeout, this, &SupabaseAuth::onCheck);
    m_retry.setSingleShot(true);
    connect(&m_retry, &QTimer::timeout, this, &SupabaseAuth::retryNow);
}

SupabaseAuth::~SupabaseAuth() = default;

std::optional<AuthSession> SupabaseAuth::session() const
{
    return m_state.session;
}

QString SupabaseAuth::storageLocation() const
{
    return m_store->location();
}

std::chrono::microseconds SupabaseAuth::remaining(const AuthSession &session) const
{
    if (!session.expiresAt)
        return std::chrono::microseconds::max();
    const std::chrono::microseconds byClock = *session.expiresAt - m_clock();
    if (m_deadline.isForever() || !m_state.session || m_state.session->accessToken != session.accessToken)
        return byClock;
    return std::min(
        byClock, std::chrono::duration_cast<std::chrono::microseconds>(m_deadline.remainingTimeAsDuration()));
}

QCoro::Task<void> SupabaseAuth::ensureLoaded()
{
    if (m_loaded)
        co_return;
    if (m_loading) {
        co_await m_loadLanded.landed();
        co_return;
    }
    m_loading = true;
    co_await load();
    m_loading = false;
    m_loaded = true;
    m_loadLanded.land({});
    if (m_state.session) {
        m_check.start();
        Q_EMIT sessionChanged(m_state.session);
    }
}

QCoro::Task<void> SupabaseAuth::load()
{
    std::optional<QByteArray> bytes;
    try {
        bytes = co_await m_store->read();
    } catch (const BackendError &error) {
        warn(QStringLiteral("no stored session can be read: ") + error.description());
        co_return;
    }
    if (!bytes)
        co_return;
    const authwire::DecodedStored decoded = authwire::decodeStored(*bytes, m_http.projectUrl());
    if (!decoded.problem.isEmpty()) {
        warn(QStringLiteral("the stored session in %1 is not used: %2").arg(m_store->location(), decoded.problem));
        co_return;
    }
    // A session adopted while the store was read is newer than what the store held.
    if (!m_loaded)
        m_state = decoded.stored;
}

QCoro::Task<void> SupabaseAuth::persist()
{
    const quint64 wanted = m_changes;
    while (m_writing && m_written < wanted)
        co_await m_writeLanded.landed();
    if (m_written >= wanted)
        co_return;
    m_writing = true;
    while (m_written < m_changes) {
        const quint64 target = m_changes;
        authwire::StoredAuth snapshot = m_state;
        if (snapshot.session && m_unstoredUser == snapshot.session->userId)
            snapshot.session.reset();
        try {
            if (snapshot.isEmpty())
                co_await m_store->remove();
            else
                co_await m_store->write(authwire::encodeStored(snapshot, m_http.projectUrl()));
        } catch (const BackendError &error) {
            // The session still serves this run; only the next start will not find it.
            warn(QStringLiteral("the session could not be stored: ") + error.description());
        }
        m_written = target;
        m_writeLanded.land({});
    }
    m_writing = false;
}

QCoro::Task<void> SupabaseAuth::change(std::optional<AuthSession> session, QDeadlineTimer deadline)
{
    m_state.session = std::move(session);
    m_deadline = deadline;
    ++m_changes;
    // Whatever waited to be retried belonged to the session just replaced or ended.
    m_retry.stop();
    m_retryDelay = kFirstRetryDelay;
    if (m_state.session)
        m_check.start();
    else
        m_check.stop();
    Q_EMIT sessionChanged(m_state.session);
    co_await persist();
}

void SupabaseAuth::setSession(std::optional<AuthSession> session)
{
    m_loaded = true;
    m_unstoredUser.reset();
    // `change` adopts the session before its first suspension; only the store's write runs on.
    tasks::startDetached(change(std::move(session)), lcBackend(), kClassName);
}

QCoro::Task<HttpAnswer> SupabaseAuth::post(QString pathAndQuery, QJsonObject body, QString bearer)
{
    QNetworkRequest request = m_http.request(QStringLiteral("/auth/v1/") + pathAndQuery.section(u'?', 0, 0), bearer);
    if (pathAndQuery.contains(u'?')) {
        QUrl url = request.url();
        url.setQuery(pathAndQuery.section(u'?', 1), QUrl::StrictMode);
        request.setUrl(url);
    }
    request.setRawHeader("X-Supabase-Api-Version", kApiVersion);
    request.setHeader(QNetworkRequest::ContentTypeHeader, kJsonUtf8);
    co_return co_await m_http.send("POST", request, QJsonDocument(body).toJson(QJsonDocument::Compact),
        SupabaseHttp::ErrorForm::Auth, SupabaseHttp::kMaxAuthBodyBytes);
}

std::optional<SupabaseAuth::Received> SupabaseAuth::receivedFrom(const QJsonObject &body) const
{
    const signals::Instant now = m_clock();
    std::optional<AuthSession> session = authwire::sessionFrom(body, now);
    if (!session)
        return std::nullopt;
    const auto lifetime = std::chrono::duration_cast<std::chrono::milliseconds>(*session->expiresAt - now);
    return Received { std::move(*session), QDeadlineTimer(lifetime) };
}

SupabaseAuth::Received SupabaseAuth::sessionOf(const HttpAnswer &answer, const QString &operation) const
{
    std::optional<Received> received = receivedFrom(QJsonDocument::fromJson(answer.body).object());
    if (!received)
        throw malformedAnswer(operation, QStringLiteral("the answer is not a session"));
    return std::move(*received);
}

QCoro::Task<AuthSession> SupabaseAuth::usableSession()
{
    const AuthSession current = *m_state.session;
    if (remaining(current) >= kRefreshMargin)
        co_return current;
    std::exception_ptr failure;
    try {
        co_await refreshShared();
    } catch (const BackendError &) {
        failure = std::current_exception();
    }
    if (!m_state.session) {
        if (failure)
            std::rethrow_exception(failure);
        throw notSignedIn(QStringLiteral("The session has ended"));
    }
    if (failure && remaining(*m_state.session) < kExpiryMargin)
        std::rethrow_exception(failure);
    // Copies: QCoro moves from a non-const lvalue given to co_return, which would empty the state.
    co_return AuthSession(*m_state.session);
}

QCoro::Task<void> SupabaseAuth::refreshShared()
{
    if (m_refreshing) {
        const FlightOutcome outcome = co_await m_refreshLanded.landed();
        if (outcome.error)
            std::rethrow_exception(outcome.error);
        co_return;
    }
    m_refreshing = true;
    std::exception_ptr error;
    try {
        co_await refreshNow();
    } catch (...) {
        error = std::current_exception();
    }
    m_refreshing = false;
    // A failure that left the session in place was the network's or the server's: try again.
    if (error && m_state.session)
        scheduleRetry();
    m_refreshLanded.land(FlightOutcome { error });
    if (error)
        std::rethrow_exception(error);
}

void SupabaseAuth::scheduleRetry()
{
    if (!m_watchingReachability) {
        m_watchingReachability = true;
        // Where the system can tell (a network manager answers), a network back is a retry at once.
        if (QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability))
            connect(QNetworkInformation::instance(), &QNetworkInformation::reachabilityChanged, this,
                [this](QNetworkInformation::Reachability reachability) {
                    if (reachability == QNetworkInformation::Reachability::Online && m_retry.isActive()) {
                        m_retry.stop();
                        retryNow();
                    }
                });
    }
    // A retry already due serves every failure until it runs: refreshes other callers started
    // meanwhile (and lost for the same reason) neither put it off nor lengthen the next wait.
    if (m_retry.isActive())
        return;
    m_retry.start(m_retryDelay);
    m_retryDelay = std::min(m_retryDelay * 2, kMaxRetryDelay);
}

void SupabaseAuth::retryNow()
{
    refreshInBackground(QStringLiteral("refreshing the session failed again: "));
}

void SupabaseAuth::refreshInBackground(QString failurePrefix)
{
    if (!m_state.session || m_refreshing || remaining(*m_state.session) >= kRefreshMargin)
        return;
    tasks::startDetached(
        [](SupabaseAuth *self, QString prefix) -> QCoro::Task<void> {
            try {
                co_await self->refreshShared();
            } catch (const BackendError &error) {
                warn(prefix + error.description());
            }
        }(this, std::move(failurePrefix)),
        lcBackend(), kClassName);
}

QCoro::Task<void> SupabaseAuth::refreshNow()
{
    if (!m_state.session)
        throw notSignedIn(QStringLiteral("Nobody is signed in"));
    const QString sent = m_state.session->refreshToken;
    std::optional<HttpAnswer> answer;
    std::optional<BackendError> refusal;
    const QString path = QStringLiteral("token?grant_type=refresh_token");
    const QJsonObject body { { QStringLiteral("refresh_token"), sent } };
    try {
        answer = co_await post(path, body, m_http.anonKey());
    } catch (const BackendError &error) {
        if (!endsSession(error))
            throw;
        refusal = error;
    }
    // A sign-out or another sign-in while the request was out wins over its answer.
    const bool stillCurrent = m_state.session && m_state.session->refreshToken == sent;
    if (refusal) {
        if (stillCurrent) {
            warn(QStringLiteral("the session ended: the server refused its refresh token (%1)")
                     .arg(refusal->description()));
            co_await change(std::nullopt);
            Q_EMIT sessionRefused();
        }
        throw notSignedIn(QStringLiteral("The session ended: ") + refusal->description());
    }
    const Received refreshed = sessionOf(*answer, QStringLiteral("token refresh"));
    if (stillCurrent)
        co_await change(refreshed.session, refreshed.deadline);
}

void SupabaseAuth::onCheck()
{
    // A failed refresh waiting for its retry is left to it.
    if (!m_retry.isActive())
        refreshInBackground(QStringLiteral("refreshing ahead of expiry failed: "));
}

QCoro::Task<QString> SupabaseAuth::accessToken()
{
    co_await ensureLoaded();
    if (!m_state.session)
        co_return m_http.anonKey();
    const AuthSession session = co_await usableSession();
    co_return session.accessToken;
}

QCoro::Task<QString> SupabaseAuth::accessTokenAfterRejection(QString rejected)
{
    co_await ensureLoaded();
    if (!m_state.session)
        throw notSignedIn(QStringLiteral("The session has ended"));
    if (m_state.session->accessToken == rejected)
        co_await refreshShared();
    if (!m_state.session)
        throw notSignedIn(QStringLiteral("The session has ended"));
    co_return QString(m_state.session->accessToken);
}

QCoro::Task<AuthSession> SupabaseAuth::currentSession()
{
    co_await ensureLoaded();
    if (!m_state.session)
        throw notSignedIn(QStringLiteral("Nobody is signed in"));
    co_return co_await usableSession();
}

QCoro::Task<AuthSession> SupabaseAuth::storedSession()
{
    co_await ensureLoaded();
    if (!m_state.session)
        throw notSignedIn(QStringLiteral("Nobody is signed in"));
    std::optional<BackendError> trouble;
    try {
        co_return co_await usableSession();
    } catch (const BackendError &error) {
        if (!m_state.session)
            throw;
        trouble = error;
    }
    warn(QStringLiteral("the stored session is kept until it can be refreshed: ") + trouble->description());
    co_return AuthSession(*m_state.session);
}

QCoro::Task<QUrl> SupabaseAuth::oauthSignInUrl(QString provider, QUrl redirectTo)
{
    if (!isProviderName(provider))
        throw BackendError(
            BackendError::Kind::Invalid, QStringLiteral("provider \"%1\" is not a plain name").arg(provider));
    if (!redirectTo.isValid() || redirectTo.scheme().isEmpty())
        throw BackendError(BackendError::Kind::Invalid, QStringLiteral("the redirect URL is not an absolute URL"));
    co_await ensureLoaded();
    m_state.codeVerifier = authwire::newCodeVerifier();
    ++m_changes;
    co_await persist();

    QUrl url = endpointUrl(m_http.projectUrl(), QStringLiteral("/auth/v1/authorize"));
    QUrlQuery query;
    const auto add = [&query](const QString &key, const QString &value) {
        query.addQueryItem(key, QString::fromLatin1(QUrl::toPercentEncoding(value)));
    };
    add(QStringLiteral("provider"), provider);
    add(QStringLiteral("redirect_to"), redirectTo.toString(QUrl::FullyEncoded));
    add(QStringLiteral("code_challenge"), authwire::codeChallenge(m_state.codeVerifier));
    add(QStringLiteral("code_challenge_method"), QStringLiteral("s256"));
    url.setQuery(query.query(QUrl::FullyEncoded), QUrl::StrictMode);
    co_return url;
}

QCoro::Task<AuthSession> SupabaseAuth::signInWith(QString grant, QJsonObject body)
{
    const QString path = QStringLiteral("token?grant_type=") + grant;
    const HttpAnswer answer = co_await post(path, body, m_http.anonKey());
    const Received received = sessionOf(answer, QStringLiteral("sign-in (%1)").arg(grant));
    m_unstoredUser.reset();
    co_await change(received.session, received.deadline);
    co_return received.session;
}

QCoro::Task<AuthSession> SupabaseAuth::sessionFromCallback(QUrl callback)
{
    std::variant<QString, BackendError> read = authwire::codeFromCallback(callback);
    if (const BackendError *refusal = std::get_if<BackendError>(&read))
        throw *refusal;
    const QString code = std::get<QString>(std::move(read));
    co_await ensureLoaded();
    const QString verifier = m_state.codeVerifier;
    if (verifier.isEmpty())
        throw BackendError(BackendError::Kind::Invalid, QStringLiteral("No OAuth sign-in is pending"));

    std::optional<BackendError> refusal;
    const QString grant = QStringLiteral("pkce");
    const QJsonObject body { { QStringLiteral("auth_code"), code }, { QStringLiteral("code_verifier"), verifier } };
    try {
        const AuthSession session = co_await signInWith(grant, body);
        m_state.codeVerifier.clear();
        ++m_changes;
        co_await persist();
        co_return session;
    } catch (const BackendError &error) {
        if (error.kind() != BackendError::Kind::Http)
            throw;
        refusal = error;
    }
    // A code the server holds for no sign-in, or for one with another verifier, came from
    // elsewhere (another page, an old callback): the server has not touched this sign-in, whose
    // verifier stays for its own callback.
    const bool foreign = (refusal->httpStatus() == 404 && refusal->code() == u"flow_state_not_found")
        || (refusal->httpStatus() == 400 && refusal->code() == u"bad_code_verifier");
    if (foreign)
        throw BackendError(BackendError::Kind::StrayCallback,
            QStringLiteral("The callback's code is not one of the pending sign-in: ") + refusal->description(),
            refusal->httpStatus(), refusal->code());
    // The server has judged this sign-in's code: the verifier cannot serve again. After no answer
    // at all it stays, so the same callback can be tried again.
    if (m_state.codeVerifier == verifier) {
        m_state.codeVerifier.clear();
        ++m_changes;
        co_await persist();
    }
    throw *refusal;
}

QCoro::Task<AuthSession> SupabaseAuth::signInWithIdToken(QString provider, QString idToken, QString nonce)
{
    co_await ensureLoaded();
    QJsonObject body { { QStringLiteral("provider"), provider }, { QStringLiteral("id_token"), idToken } };
    if (!nonce.isEmpty())
        body.insert(QStringLiteral("nonce"), nonce);
    const QString grant = QStringLiteral("id_token");
    co_return co_await signInWith(grant, body);
}

QCoro::Task<OneTimeTokenOutcome> SupabaseAuth::verifyOneTimeToken(QString email, QString token)
{
    co_await ensureLoaded();
    const QString path = QStringLiteral("verify");
    const QJsonObject request { { QStringLiteral("type"), QStringLiteral("magiclink") },
        { QStringLiteral("email"), email }, { QStringLiteral("token"), token } };
    const HttpAnswer answer = co_await post(path, request, m_http.anonKey());
    const QJsonObject body = QJsonDocument::fromJson(answer.body).object();
    if (const std::optional<Received> received = receivedFrom(body)) {
        m_unstoredUser.reset();
        co_await change(received->session, received->deadline);
        co_return OneTimeTokenOutcome { AuthUser { received->session.userId, received->session.email },
            received->session };
    }
    // Without a session the answer is the user itself (or a body that holds it).
    std::optional<AuthUser> user = authwire::userFrom(body);
    if (!user)
        user = authwire::userFrom(body.value(QLatin1StringView("user")).toObject());
    if (!user)
        throw malformedAnswer(QStringLiteral("one-time token verification"), QStringLiteral("no user in the answer"));
    co_return OneTimeTokenOutcome { *user, std::nullopt };
}

QCoro::Task<void> SupabaseAuth::forgetStoredSession()
{
    co_await ensureLoaded();
    if (!m_state.session)
        co_return;
    m_unstoredUser = m_state.session->userId;
    ++m_changes;
    co_await persist();
}

QCoro::Task<void> SupabaseAuth::signOut()
{
    co_await ensureLoaded();
    const std::optional<AuthSession> ending = m_state.session;
    const bool expired = ending && remaining(*ending) < kExpiryMargin;
    m_state.codeVerifier.clear();
    if (m_state.session) {
        co_await change(std::nullopt);
    } else {
        ++m_changes;
        co_await persist();
    }
    if (!ending)
        co_return;

    std::optional<BackendError> failure;
    try {
        QString bearer = ending->accessToken;
        if (expired) {
            const QString path = QStringLiteral("token?grant_type=refresh_token");
            const QJsonObject body { { QStringLiteral("refresh_token"), ending->refreshToken } };
            bearer = sessionOf(co_await post(path, body, m_http.anonKey()), QStringLiteral("token refresh"))
                         .session.accessToken;
        }
        const QString path = QStringLiteral("logout?scope=global");
        co_await post(path, {}, bearer);
    } catch (const BackendError &error) {
        // A refresh token refused, or a token the server no longer knows: the session was gone.
        if (!endsSession(error))
            failure = error;
    }
    if (failure)
        throw *failure;
}

} // namespace lumack::backend
