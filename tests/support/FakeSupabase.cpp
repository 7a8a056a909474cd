#include "FakeSupabase.h"

#include "FakeFaults.h"

#include "backend/supabase/HttpDate.h"
#include "backend/supabase/ServerClockHttpDate.h"

#include <QJsonDocument>
#include <QUrlQuery>

namespace lumack::test {

namespace {

const QString kRestPrefix = QStringLiteral("/rest/v1/");
const QString kFunctionsPrefix = QStringLiteral("/functions/v1/");
const QString kAuthPrefix = QStringLiteral("/auth/v1");
const QString kNotifyFunction = QStringLiteral("timeline-event-notify");
const QString kKakaoFunction = QStringLiteral("kakao-auth");
const QString kAppleCallbackFunction = QStringLiteral("apple-web-callback");
const QString kAppCallback = QStringLiteral("ruvo-mac://oauth/callback");
const QString kRealtimeSocketPath = QStringLiteral("/realtime/v1/websocket");

HttpResponse gatewayRefusal(const char *message, const char *hint)
{
    const QJsonObject body { { QStringLiteral("message"), QString::fromLatin1(message) },
        { QStringLiteral("hint"), QString::fromLatin1(hint) } };
    return jsonResponse(401, QJsonDocument(body).toJson(QJsonDocument::Compact));
}

QString bearerToken(const HttpRequest &request)
{
    const QByteArray authorization = request.header("authorization");
    if (!authorization.startsWith("Bearer "))
        return {};
    return QString::fromUtf8(authorization.mid(7).trimmed());
}

} // namespace

FakeSupabase::FakeSupabase(QObject *parent)
    : QObject(parent)
    , m_clock(&signals::systemWallClock)
    , m_postgrest([this] { return m_clock(); })
    , m_auth([this] { return m_clock(); })
    , m_kakao([this] { return m_clock(); })
    , m_apple([this](const QString &hashedNonce) { return m_auth.mintIdToken(hashedNonce); })
    , m_realtime([this](const QString &name) { return m_postgrest.table(name); },
          [this](const QString &token) { return realtimeBearer(token); }, [this] { return m_clock(); })
    , m_server([this](const HttpRequest &request) { return handle(request); },
          [this] { return m_pinnedDate.isEmpty() ? backend::formatHttpDate(m_clock()).toLatin1() : m_pinnedDate; })
{
    for (const TableSchema &schema : supabaseTables()) {
        m_postgrest.table(schema.name)
            ->setChangeListener([this](const TableSchema &table, const std::vector<FakeTable::RowChange> &changes) {
                m_realtime.publish(table, changes);
            });
    }
    m_server.setUpgradeHandler([this](const HttpRequest &request) { return upgrade(request); },
        [this](QTcpSocket *socket) { m_realtime.accept(socket); });
}

FakeSupabase::~FakeSupabase() = default;

bool FakeSupabase::listen(quint16 port)
{
    if (!m_server.listen(port))
        return false;
    m_apple.setReturnUrl(QUrl(url().toString() + kFunctionsPrefix + kAppleCallbackFunction));
    return true;
}

quint16 FakeSupabase::port() const
{
    return m_server.port();
}

QUrl FakeSupabase::url() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port()));
}

void FakeSupabase::close()
{
    m_server.close();
    m_realtime.dropConnections();
}

int FakeSupabase::connectionCount() const
{
    return m_server.connectionCount();
}

void FakeSupabase::addUser(const QUuid &userId, const QString &token)
{
    m_users.insert(token, userId);
}

FakeSupabase::TokenCheck FakeSupabase::checkAccessToken(const QString &bearer) const
{
    if (bearer.isEmpty() || bearer == m_anonKey)
        return { TokenCheck::Result::Anonymous, std::nullopt };
    if (const auto found = m_users.constFind(bearer); found != m_users.cend()) {
        const auto expiry = m_tokenExpiry.constFind(bearer);
        if (expiry != m_tokenExpiry.cend() && *expiry <= m_clock())
            return { TokenCheck::Result::Expired, std::nullopt };
        return { TokenCheck::Result::User, *found };
    }
    return m_auth.checkAccessToken(bearer);
}

void FakeSupabase::setClock(std::function<signals::Instant()> clock)
{
    m_clock = std::move(clock);
}

void FakeSupabase::addFault(const QByteArray &method, const QString &path, const Fault &fault, int times)
{
    m_faults.append(PendingFault { method, path, fault, times });
}

void FakeSupabase::setFunctionAnswer(const QString &name, int status, const QByteArray &body)
{
    m_functionAnswers.insert(name, FunctionAnswer { status, body });
}

QJsonArray FakeSupabase::rows(const QString &table) const
{
    QJsonArray result;
    if (const FakeTable *target = m_postgrest.table(table)) {
        for (const QJsonObject &row : target->rows())
            result.append(row);
    }
    return result;
}

QJsonObject FakeSupabase::seedRow(const QString &table, const QJsonObject &row)
{
    FakeTable *target = m_postgrest.table(table);
    Q_ASSERT(target);
    const FakeTable::UpsertOptions options { row.keys(), {}, FakeTable::Resolution::None, false };
    return target
        ->upsert(
            { row }, options, [](const QJsonObject &) { return true; }, [](const QJsonObject &) {})
        .rows.front();
}

std::optional<FakeSupabase::PendingFault> FakeSupabase::takeFault(const HttpRequest &request)
{
    for (qsizetype i = 0; i < m_faults.size(); ++i) {
        PendingFault &pending = m_faults[i];
        if ((!pending.method.isEmpty() && pending.method != request.method)
            || (!pending.path.isEmpty() && pending.path != request.path))
            continue;
        PendingFault taken = pending;
        if (pending.remaining > 0 && --pending.remaining == 0)
            m_faults.removeAt(i);
        return taken;
    }
    return std::nullopt;
}

HttpAction FakeSupabase::handle(const HttpRequest &request)
{
    m_requests.append(request);
    const std::optional<PendingFault> pending = takeFault(request);
    if (!pending && m_randomFaults) {
        if (std::optional<HttpAction> action = m_randomFaults->intercept(request, [&] { return route(request); }))
            return *action;
    }
    if (!pending)
        return HttpAction { route(request), {} };
    const Fault &fault = pending->fault;
    if (fault.dropConnection)
        return HttpAction { std::nullopt, fault.delay };
    if (fault.status <= 0)
        return HttpAction { route(request), fault.delay };
    QJsonParseError error {};
    QJsonDocument::fromJson(fault.body, &error);
    HttpResponse response { fault.status, {}, fault.body };
    response.headers.emplaceBack(
        "Content-Type", error.error == QJsonParseError::NoError ? "application/json" : "text/plain");
    response.headers += fault.headers;
    return HttpAction { response, fault.delay };
}

FakeRealtime::Bearer FakeSupabase::realtimeBearer(const QString &token) const
{
    const TokenCheck check = checkAccessToken(token);
    switch (check.result) {
    case TokenCheck::Result::Anonymous:
        return {};
    case TokenCheck::Result::User:
        return { check.user, {} };
    case TokenCheck::Result::Expired:
        return { std::nullopt, QStringLiteral("InvalidJWTToken: Token has expired") };
    case TokenCheck::Result::Invalid:
        break;
    }
    return { std::nullopt, QStringLiteral("InvalidJWTToken: Invalid token") };
}

std::optional<HttpAction> FakeSupabase::upgrade(const HttpRequest &request)
{
    if (request.path != kRealtimeSocketPath)
        return handle(request);
    m_requests.append(request);
    if (const std::optional<PendingFault> pending = takeFault(request)) {
        const Fault &fault = pending->fault;
        if (fault.dropConnection)
            return HttpAction { std::nullopt, fault.delay };
        if (fault.status > 0)
            return HttpAction { HttpResponse { fault.status, fault.headers, fault.body }, fault.delay };
    }
    const QUrlQuery query(QString::fromLatin1(request.rawQuery));
    const QString apikey = query.hasQueryItem(QStringLiteral("apikey"))
        ? query.queryItemValue(QStringLiteral("apikey"), QUrl::FullyDecoded)
        : QString::fromUtf8(request.header("apikey"));
    if (apikey.isEmpty())
        return HttpAction {
            gatewayRefusal("No API key found in request", "No `apikey` request header or url param was found."), {}
        };
    if (apikey != m_anonKey)
        return HttpAction {
            gatewayRefusal("Invalid API key", "Double check your Supabase `anon` or `service_role` API key."), {}
        };
    // The socket serves the object framing 1.0.0 (also when no version is named) and the array
    // framing 2.0.0. Any other is refused with an empty 403, as the service answers a transport
    // version it does not serve.
    const QString vsn = query.queryItemValue(QStringLiteral("vsn"));
    if (!vsn.isEmpty() && vsn != u"1.0.0" && vsn != u"2.0.0")
        return HttpAction { HttpResponse { 403, {}, {} }, {} };
    return std::nullopt;
}

HttpResponse FakeSupabase::route(const HttpRequest &request)
{
    // The browser opens the authorize URL without any key, as the hosted gateway allows.
    if (request.path == kAuthPrefix + QStringLiteral("/authorize"))
        return m_auth.handle(request, request.path.mid(kAuthPrefix.size()), {});
    if (FakeKakaoOAuth::serves(request.path))
        return m_kakao.handle(request);
    if (FakeAppleSignIn::serves(request.path))
        return m_apple.handle(request);
    if (request.path == kFunctionsPrefix + kAppleCallbackFunction)
        return appleWebCallback(request);
    if (request.path == u"/fake-provider/id-token" && request.method == "GET") {
        QByteArray raw = request.rawQuery;
        const QString nonce = QUrlQuery(QString::fromLatin1(raw.replace('+', "%20")))
                                  .queryItemValue(QStringLiteral("nonce"), QUrl::FullyDecoded);
        if (!m_auth.authUser())
            return jsonResponse(500, R"({"error":"the fake project has no auth user"})");
        return jsonResponse(200,
            QJsonDocument(QJsonObject { { QStringLiteral("id_token"), m_auth.mintIdToken(nonce) } })
                .toJson(QJsonDocument::Compact));
    }

    const QByteArray apikey = request.header("apikey");
    if (apikey.isEmpty())
        return gatewayRefusal("No API key found in request", "No `apikey` request header or url param was found.");
    if (QString::fromUtf8(apikey) != m_anonKey)
        return gatewayRefusal("Invalid API key", "Double check your Supabase `anon` or `service_role` API key.");

    const QString token = bearerToken(request);
    if (request.path.startsWith(kAuthPrefix + u'/'))
        return m_auth.handle(request, request.path.mid(kAuthPrefix.size()), token == m_anonKey ? QString() : token);

    const TokenCheck check = checkAccessToken(token);
    const std::optional<QUuid> user = check.result == TokenCheck::Result::User ? check.user : std::nullopt;
    const bool badToken = check.result == TokenCheck::Result::Expired || check.result == TokenCheck::Result::Invalid;

    if (request.path == kRestPrefix || request.path == QStringLiteral("/rest/v1"))
        return jsonResponse(403,
            PostgrestError { 403, QStringLiteral("42501"), QStringLiteral("permission denied for schema public") }
                .body());
    if (request.path.startsWith(kRestPrefix)) {
        if (badToken) {
            const bool expired = check.result == TokenCheck::Result::Expired;
            const QString message
                = expired ? QStringLiteral("JWT expired") : QStringLiteral("No suitable key or wrong key type");
            HttpResponse response = jsonResponse(401,
                PostgrestError { 401, expired ? QStringLiteral("PGRST303") : QStringLiteral("PGRST301"), message }
                    .body());
            response.headers.emplaceBack(
                "WWW-Authenticate", "Bearer error=\"invalid_token\", error_description=\"" + message.toLatin1() + '"');
            return response;
        }
        const FakePostgrest::Caller caller
            = user ? FakePostgrest::Caller(user->toString(QUuid::WithoutBraces)) : std::nullopt;
        return m_postgrest.handle(request, request.path.mid(kRestPrefix.size()), caller);
    }
    if (request.path.startsWith(kFunctionsPrefix)) {
        if (badToken)
            return jsonResponse(401, R"({"code":401,"message":"Invalid JWT"})");
        return function(request, user);
    }
    return jsonResponse(404, R"({"message":"no Route matched with those values"})");
}

HttpResponse FakeSupabase::function(const HttpRequest &request, const std::optional<QUuid> &user)
{
    const QString name = request.path.mid(kFunctionsPrefix.size());
    const bool answered = m_functionAnswers.contains(name);
    if (!answered && name != kNotifyFunction && name != kKakaoFunction)
        return jsonResponse(404, R"({"code":"NOT_FOUND","message":"Requested function was not found"})");
    QJsonParseError error {};
    const QJsonDocument body = QJsonDocument::fromJson(request.body, &error);
    const QJsonValue parsed = error.error != QJsonParseError::NoError ? QJsonValue(QJsonValue::Undefined)
        : body.isObject()                                             ? QJsonValue(body.object())
                                                                      : QJsonValue(body.array());
    m_functionCalls.append(FunctionCall { name, parsed, user });
    if (!answered && name == kKakaoFunction) {
        if (body.object().value(QStringLiteral("accessToken")).toString().isEmpty())
            return jsonResponse(400, R"({"error":"accessToken is required"})");
        if (!m_auth.authUser())
            return jsonResponse(500, R"({"error":"the fake project has no auth user"})");
        const QJsonObject answer { { QStringLiteral("email"), m_auth.authUser()->email },
            { QStringLiteral("token"), m_auth.mintOneTimeToken() } };
        return jsonResponse(200, QJsonDocument(answer).toJson(QJsonDocument::Compact));
    }
    const FunctionAnswer answer = m_functionAnswers.value(name, FunctionAnswer { 200, R"({"ok":true})" });
    return jsonResponse(answer.status, answer.body);
}

HttpResponse FakeSupabase::appleWebCallback(const HttpRequest &request)
{
    if (request.method != "POST")
        return jsonResponse(405, R"({"error":"Method Not Allowed"})");
    const QByteArray &form = request.body;
    QJsonObject fields;
    for (const char *name : { "state", "code", "id_token", "user", "error" }) {
        if (hasFormField(form, QString::fromLatin1(name)))
            fields.insert(QString::fromLatin1(name), formValue(form, QString::fromLatin1(name)));
    }
    m_functionCalls.append(FunctionCall { kAppleCallbackFunction, fields, std::nullopt });
    if (!request.header("content-type").startsWith("application/x-www-form-urlencoded"))
        return jsonResponse(400, R"({"error":"expected Apple's form post"})");
    const QString state = formValue(form, QStringLiteral("state"));
    const QString error = formValue(form, QStringLiteral("error"));
    const QString idToken = formValue(form, QStringLiteral("id_token"));
    QList<std::pair<QString, QString>> fragment;
    if (!error.isEmpty())
        fragment = { { QStringLiteral("error"), error }, { QStringLiteral("state"), state } };
    else if (!state.isEmpty() && !idToken.isEmpty())
        fragment = { { QStringLiteral("id_token"), idToken }, { QStringLiteral("state"), state } };
    else
        return jsonResponse(400, R"({"error":"state and id_token, or error, are required"})");
    QByteArray location = kAppCallback.toUtf8() + '#';
    for (const auto &[name, value] : std::as_const(fragment))
        location += (location.endsWith('#') ? "" : "&") + name.toUtf8() + '=' + QUrl::toPercentEncoding(value);
    return HttpResponse { 303, { { "Location", location } }, {} };
}

} // namespace lumack::test
