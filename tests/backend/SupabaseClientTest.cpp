#include "backend/supabase/SupabaseClient.h"
#include "FakeSupabase.h"
#include "TaskRunner.h"
#include "backend/BackendError.h"
#include "backend/supabase/SupabaseHttp.h"
#include "signals/ClientIds.h"

#include <QJsonDocument>
#include <QNetworkAccessManager>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace lumack::backend {
namespace {

using test::FakeSupabase;
using test::runTask;
using test::thrownBy;

const QString kAnonKey = QStringLiteral("anon-key-for-tests");
const QUuid kAlice = *signals::uuidFromText(u"5F1C0000-0000-4000-8000-0000000000A1");
const QUuid kBob = *signals::uuidFromText(u"5F1C0000-0000-4000-8000-0000000000B2");
const QString kAliceToken = QStringLiteral("alice-access-token");
const QString kBobToken = QStringLiteral("bob-access-token");
const QString kClientId = QStringLiteral("0D9E0000-0000-4000-8000-000000000001");

std::string str(const QString &text)
{
    return text.toStdString();
}

std::string str(const QByteArray &bytes)
{
    return bytes.toStdString();
}

AuthSession sessionOf(const QUuid &user, const QString &token)
{
    return AuthSession { user, token, QStringLiteral("refresh-") + token, std::nullopt, {} };
}

QJsonObject sessionRow(const QUuid &user, const QString &clientId)
{
    return QJsonObject { { QStringLiteral("user_id"), signals::uuidText(user) },
        { QStringLiteral("device_id"), QStringLiteral("mac-1") }, { QStringLiteral("client_id"), clientId },
        { QStringLiteral("started_at"), QStringLiteral("2025-03-01T09:15:00Z") },
        { QStringLiteral("ended_at"), QStringLiteral("2025-03-01T09:20:00Z") },
        { QStringLiteral("duration_seconds"), 300 }, { QStringLiteral("had_video_extension"), false },
        { QStringLiteral("activity_class"), QStringLiteral("active_use") }, { QStringLiteral("is_active"), true },
        { QStringLiteral("schema_version"), 1 } };
}

UpsertRequest sessionUpsert(const QJsonObject &row)
{
    return UpsertRequest { QStringLiteral("computer_sessions"), QJsonArray { row }, QStringLiteral("user_id,client_id"),
        false };
}

SelectQuery sessionsOf(const QUuid &user)
{
    return SelectQuery { QStringLiteral("computer_sessions"),
        { RowFilter { QStringLiteral("user_id"), RowFilter::Op::Eq, signals::uuidText(user) } }, std::nullopt };
}

class SupabaseClientTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fake.listen());
        fake.setAnonKey(kAnonKey);
        fake.addUser(kAlice, kAliceToken);
        fake.addUser(kBob, kBobToken);
        client = makeClient(kAnonKey);
    }

    std::unique_ptr<SupabaseClient> makeClient(
        const QString &anonKey, std::chrono::milliseconds timeout = SupabaseClient::kDefaultRequestTimeout)
    {
        return std::make_unique<SupabaseClient>(
            fake.url(), anonKey, network, SupabaseClientOptions { .requestTimeout = timeout });
    }

    void signIn(const QUuid &user, const QString &token) { client->setSession(sessionOf(user, token)); }

    const test::HttpRequest &lastRequest() const { return fake.requests().last(); }

    FakeSupabase fake;
    QNetworkAccessManager network;
    std::unique_ptr<SupabaseClient> client;
};

using Call = std::function<QCoro::Task<void>(BackendClient &)>;

TEST_F(SupabaseClientTest, SendsEachOperationAsTheOfficialClientsDo)
{
    const QString alice = signals::uuidText(kAlice);
    struct Case
    {
        const char *label;
        Call call;
        const char *method;
        QString path;
        QByteArray query;
        QByteArray prefer; ///< empty: no Prefer header
        const char *profileHeader;
        bool jsonBody;
        QByteArray body;
    };
    const Case cases[] = {
        { "select with an owner filter, newest first, nulls last",
            [](BackendClient &backend) -> QCoro::Task<void> {
                SelectQuery request { QStringLiteral("affector_source_state"),
                    { RowFilter { QStringLiteral("user_id"), RowFilter::Op::Eq, signals::uuidText(kAlice) } },
                    RowOrder { QStringLiteral("last_signal_at"), false, RowOrder::Nulls::Last } };
                co_await backend.select(std::move(request));
            },
            "GET", QStringLiteral("/rest/v1/affector_source_state"),
            "select=*&user_id=eq." + alice.toLatin1() + "&order=last_signal_at.desc.nullslast", {}, "accept-profile",
            false, {} },
        { "select whose values need escaping, ascending with nulls first",
            [](BackendClient &backend) -> QCoro::Task<void> {
                SelectQuery request { QStringLiteral("user_devices"),
                    { RowFilter { QStringLiteral("device_id"), RowFilter::Op::Eq, QStringLiteral("a b&c,d+é/?#%") },
                        RowFilter { QStringLiteral("model"), RowFilter::Op::Is, QStringLiteral("null") } },
                    RowOrder { QStringLiteral("last_seen_at"), true, RowOrder::Nulls::First } };
                co_await backend.select(std::move(request));
            },
            "GET", QStringLiteral("/rest/v1/user_devices"),
            "select=*&device_id=eq.a%20b%26c%2Cd%2B%C3%A9%2F%3F%23%25&model=is.null&order=last_seen_at.asc.nullsfirst",
            {}, "accept-profile", false, {} },
        { "select of chosen columns, at most a number of rows",
            [](BackendClient &backend) -> QCoro::Task<void> {
                SelectQuery request { QStringLiteral("timeline_events"),
                    { RowFilter { QStringLiteral("user_id"), RowFilter::Op::Eq, signals::uuidText(kAlice) } },
                    RowOrder { QStringLiteral("timestamp"), true },
                    { QStringLiteral("id"), QStringLiteral("timestamp") }, 1000 };
                co_await backend.select(std::move(request));
            },
            "GET", QStringLiteral("/rest/v1/timeline_events"),
            "select=id%2Ctimestamp&user_id=eq." + alice.toLatin1() + "&order=timestamp.asc&limit=1000", {},
            "accept-profile", false, {} },
        { "upsert merging on the row key, rows not wanted back",
            [](BackendClient &backend) -> QCoro::Task<void> {
                co_await backend.upsert(sessionUpsert(sessionRow(kAlice, kClientId)));
            },
            "POST", QStringLiteral("/rest/v1/computer_sessions"),
            "on_conflict=user_id%2Cclient_id&columns=%22activity_class%22%2C%22client_id%22%2C%22device_id%22%2C"
            "%22duration_seconds%22%2C%22ended_at%22%2C%22had_video_extension%22%2C%22is_active%22%2C"
            "%22schema_version%22%2C%22started_at%22%2C%22user_id%22",
            "resolution=merge-duplicates", "content-profile", true,
            QJsonDocument(QJsonArray { sessionRow(kAlice, kClientId) }).toJson(QJsonDocument::Compact) },
        { "upsert asking for the written rows",
            [](BackendClient &backend) -> QCoro::Task<void> {
                UpsertRequest request { QStringLiteral("user_devices"),
                    QJsonArray { QJsonObject { { QStringLiteral("user_id"), signals::uuidText(kAlice) },
                        { QStringLiteral("device_id"), QStringLiteral("mac-1") },
                        { QStringLiteral("platform"), QStringLiteral("mac") },
                        { QStringLiteral("name"), QStringLiteral("Desk") },
                        { QStringLiteral("last_seen_at"), QStringLiteral("2025-03-01T09:15:00Z") } } },
                    QStringLiteral("user_id,device_id"), true };
                co_await backend.upsert(std::move(request));
            },
            "POST", QStringLiteral("/rest/v1/user_devices"),
            "on_conflict=user_id%2Cdevice_id&columns=%22device_id%22%2C%22last_seen_at%22%2C%22name%22%2C%22platform%"
            "22%2C"
            "%22user_id%22",
            "resolution=merge-duplicates,return=representation", "content-profile", true,
            R"([{"device_id":"mac-1","last_seen_at":"2025-03-01T09:15:00Z","name":"Desk","platform":"mac","user_id":")"
                + alice.toLatin1() + R"("}])" },
        { "update with equality, not-equal and strictly-less filters",
            [](BackendClient &backend) -> QCoro::Task<void> {
                UpdateRequest request { QStringLiteral("computer_sessions"),
                    QJsonObject { { QStringLiteral("is_active"), false } },
                    { RowFilter { QStringLiteral("user_id"), RowFilter::Op::Eq, signals::uuidText(kAlice) },
                        RowFilter { QStringLiteral("device_id"), RowFilter::Op::Eq, QStringLiteral("mac-1") },
                        RowFilter { QStringLiteral("is_active"), RowFilter::Op::Eq, QStringLiteral("true") },
                        RowFilter {
                            QStringLiteral("updated_at"), RowFilter::Op::Lt, QStringLiteral("2025-03-01T09:15:00Z") },
                        RowFilter { QStringLiteral("client_id"), RowFilter::Op::Neq, kClientId } } };
                co_await backend.update(std::move(request));
            },
            "PATCH", QStringLiteral("/rest/v1/computer_sessions"),
            "user_id=eq." + alice.toLatin1()
                + "&device_id=eq.mac-1&is_active=eq.true&updated_at=lt.2025-03-01T09%3A15%3A00Z&client_id=neq."
                + kClientId.toLatin1(),
            {}, "content-profile", true, R"({"is_active":false})" },
        { "function call with a JSON body",
            [](BackendClient &backend) -> QCoro::Task<void> {
                QJsonObject body { { QStringLiteral("locale"), QStringLiteral("ko") },
                    { QStringLiteral("events"), QJsonArray {} } };
                co_await backend.invokeFunction(QStringLiteral("timeline-event-notify"), std::move(body));
            },
            "POST", QStringLiteral("/functions/v1/timeline-event-notify"), {}, {}, nullptr, true,
            R"({"events":[],"locale":"ko"})" },
    };

    signIn(kAlice, kAliceToken);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        fake.clearRequests();
        runTask(c.call(*client));
        ASSERT_EQ(fake.requests().size(), 1);
        const test::HttpRequest &request = lastRequest();
        EXPECT_EQ(str(request.method), c.method);
        EXPECT_EQ(str(request.path), str(c.path));
        EXPECT_EQ(str(request.rawQuery), str(c.query));
        EXPECT_EQ(str(request.header("apikey")), str(kAnonKey));
        EXPECT_EQ(str(request.header("authorization")), "Bearer " + str(kAliceToken));
        EXPECT_EQ(str(request.header("prefer")), str(c.prefer));
        EXPECT_EQ(request.hasHeader("prefer"), !c.prefer.isEmpty());
        for (const char *profile : { "accept-profile", "content-profile" }) {
            const bool expected = c.profileHeader && qstrcmp(profile, c.profileHeader) == 0;
            EXPECT_EQ(str(request.header(profile)), expected ? "public" : "") << profile;
        }
        EXPECT_EQ(str(request.header("content-type")), c.jsonBody ? "application/json" : "");
        EXPECT_EQ(str(request.body), str(c.body));
    }
}

TEST_F(SupabaseClientTest, BearerIsTheSessionTokenWhileOneIsSetElseTheAnonKey)
{
    EXPECT_EQ(thrownBy<BackendError>(client->currentSession())->kind(), BackendError::Kind::NotSignedIn);
    runTask(client->select(sessionsOf(kAlice)));
    EXPECT_EQ(str(lastRequest().header("authorization")), "Bearer " + str(kAnonKey));

    signIn(kAlice, kAliceToken);
    const AuthSession session = runTask(client->currentSession());
    EXPECT_EQ(session.userId, kAlice);
    EXPECT_EQ(str(session.accessToken), str(kAliceToken));
    runTask(client->select(sessionsOf(kAlice)));
    EXPECT_EQ(str(lastRequest().header("authorization")), "Bearer " + str(kAliceToken));

    client->clearSession();
    EXPECT_EQ(thrownBy<BackendError>(client->currentSession())->kind(), BackendError::Kind::NotSignedIn);
    runTask(client->invokeFunction(QStringLiteral("timeline-event-notify"), {}));
    EXPECT_EQ(str(lastRequest().header("authorization")), "Bearer " + str(kAnonKey));
    EXPECT_EQ(fake.functionCalls().last().userId, std::nullopt);
}

TEST_F(SupabaseClientTest, TheProjectUrlMayEndInASlash)
{
    SupabaseClient slashed(QUrl(fake.url().toString() + QStringLiteral("//")), kAnonKey, network);
    runTask(slashed.select(sessionsOf(kAlice)));
    runTask(slashed.invokeFunction(QStringLiteral("timeline-event-notify"), {}));
    ASSERT_EQ(fake.requests().size(), 2);
    EXPECT_EQ(str(fake.requests()[0].path), "/rest/v1/computer_sessions");
    EXPECT_EQ(str(fake.requests()[1].path), "/functions/v1/timeline-event-notify");
}

TEST_F(SupabaseClientTest, UpsertMergesSentColumnsAndEachUserSeesOnlyTheirRows)
{
    signIn(kAlice, kAliceToken);
    runTask(client->upsert(sessionUpsert(sessionRow(kAlice, kClientId))));
    QJsonObject closing { { QStringLiteral("user_id"), signals::uuidText(kAlice) },
        { QStringLiteral("client_id"), kClientId }, { QStringLiteral("device_id"), QStringLiteral("mac-1") },
        { QStringLiteral("started_at"), QStringLiteral("2025-03-01T09:15:00Z") },
        { QStringLiteral("ended_at"), QStringLiteral("2025-03-01T09:40:00Z") },
        { QStringLiteral("is_active"), false } };
    runTask(client->upsert(sessionUpsert(closing)));

    const QJsonArray rows = runTask(client->select(sessionsOf(kAlice)));
    ASSERT_EQ(rows.size(), 1);
    const QJsonObject row = rows.first().toObject();
    EXPECT_EQ(row.value(QStringLiteral("is_active")), QJsonValue(false));
    EXPECT_EQ(str(row.value(QStringLiteral("ended_at")).toString()), "2025-03-01T09:40:00+00:00");
    EXPECT_EQ(row.value(QStringLiteral("duration_seconds")).toInt(), 300) << "an unsent column keeps its value";

    client->setSession(sessionOf(kBob, kBobToken));
    EXPECT_TRUE(runTask(client->select(sessionsOf(kAlice))).isEmpty());
    runTask(client->upsert(sessionUpsert(sessionRow(kBob, kClientId))));
    EXPECT_EQ(runTask(client->select(sessionsOf(kBob))).size(), 1) << "same client id, other user: its own row";
    EXPECT_EQ(fake.rows(QStringLiteral("computer_sessions")).size(), 2);
}

TEST_F(SupabaseClientTest, EscapedFilterValuesFindTheirRow)
{
    const QString awkward = QStringLiteral("a b&c,d+é/?#%=.eq");
    signIn(kAlice, kAliceToken);
    for (const QString &deviceId : { awkward, QStringLiteral("a b") }) {
        QJsonObject row = sessionRow(kAlice, QUuid::createUuid().toString(QUuid::WithoutBraces));
        row.insert(QStringLiteral("device_id"), deviceId);
        runTask(client->upsert(sessionUpsert(row)));
    }
    const QJsonArray rows = runTask(client->select(SelectQuery { QStringLiteral("computer_sessions"),
        { RowFilter { QStringLiteral("device_id"), RowFilter::Op::Eq, awkward } }, {} }));
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(str(rows.first().toObject().value(QStringLiteral("device_id")).toString()), str(awkward));
}

TEST_F(SupabaseClientTest, BackendRefusalsCarryStatusCodeAndMessage)
{
    struct Case
    {
        const char *label;
        QString anonKey;
        std::optional<AuthSession> session;
        Call call;
        int status;
        const char *code;
        const char *description;
    };
    const auto upsertAliceRow = [](BackendClient &backend) -> QCoro::Task<void> {
        co_await backend.upsert(sessionUpsert(sessionRow(kAlice, kClientId)));
    };
    const Case cases[] = {
        { "unknown table", kAnonKey, sessionOf(kAlice, kAliceToken),
            [](BackendClient &backend) -> QCoro::Task<void> {
                SelectQuery request { QStringLiteral("no_such_table"), {}, {} };
                co_await backend.select(std::move(request));
            },
            404, "PGRST205", "HTTP 404 PGRST205: Could not find the table 'public.no_such_table' in the schema cache" },
        { "unknown column", kAnonKey, sessionOf(kAlice, kAliceToken),
            [](BackendClient &backend) -> QCoro::Task<void> {
                QJsonObject row = sessionRow(kAlice, kClientId);
                row.insert(QStringLiteral("colour"), QStringLiteral("blue"));
                co_await backend.upsert(sessionUpsert(row));
            },
            400, "PGRST204",
            "HTTP 400 PGRST204: Could not find the 'colour' column of 'computer_sessions' in the schema cache" },
        { "a row of another user", kAnonKey, sessionOf(kBob, kBobToken), upsertAliceRow, 403, "42501",
            "HTTP 403 42501: new row violates row-level security policy for table \"computer_sessions\"" },
        { "a write with the anon key alone", kAnonKey, std::nullopt, upsertAliceRow, 401, "42501",
            "HTTP 401 42501: permission denied for table computer_sessions" },
        { "an unknown access token", kAnonKey, sessionOf(kAlice, QStringLiteral("expired-token")), upsertAliceRow, 401,
            "PGRST301", "HTTP 401 PGRST301: No suitable key or wrong key type" },
        { "a wrong anon key", QStringLiteral("not-the-key"), sessionOf(kAlice, kAliceToken), upsertAliceRow, 401, "",
            "HTTP 401: Invalid API key" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        std::unique_ptr<SupabaseClient> other = makeClient(c.anonKey);
        if (c.session)
            other->setSession(*c.session);
        const std::optional<BackendError> error = thrownBy<BackendError>(c.call(*other));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), BackendError::Kind::Http);
        EXPECT_EQ(error->httpStatus(), c.status);
        EXPECT_EQ(str(error->code()), c.code);
        EXPECT_EQ(str(error->description()), c.description);
        EXPECT_FALSE(error->description().contains(c.anonKey)) << "the key leaked into the description";
        if (c.session) {
            EXPECT_FALSE(error->description().contains(c.session->accessToken)) << "the token leaked";
        }
    }
    EXPECT_TRUE(fake.rows(QStringLiteral("computer_sessions")).isEmpty());
}

TEST_F(SupabaseClientTest, EveryErrorBodyFormBecomesAReadableDescription)
{
    enum class Operation { Select, Function };
    struct Case
    {
        const char *label;
        Operation operation;
        int status;
        QByteArray body;
        test::HttpHeaders headers;
        const char *code;
        const char *description;
    };
    const Case cases[] = {
        { "PostgREST error with details", Operation::Select, 409,
            R"({"code":"23505","details":"Key (id)=(7) already exists.","hint":null,"message":"duplicate key value violates unique constraint \"computer_sessions_pkey\""})",
            {}, "23505",
            "HTTP 409 23505: duplicate key value violates unique constraint \"computer_sessions_pkey\" (Key (id)=(7) "
            "already exists.)" },
        { "database unreachable", Operation::Select, 503,
            R"({"code":"PGRST001","details":null,"hint":null,"message":"Database client error. Retrying the connection."})",
            {}, "PGRST001", "HTTP 503 PGRST001: Database client error. Retrying the connection." },
        { "gateway refusal", Operation::Select, 401, R"({"message":"Invalid API key","hint":"Double check"})", {}, "",
            "HTTP 401: Invalid API key" },
        { "auth form with a numeric code", Operation::Function, 403,
            R"({"code":403,"error_code":"bad_jwt","msg":"invalid JWT: unable to parse or verify signature"})", {},
            "bad_jwt", "HTTP 403 bad_jwt: invalid JWT: unable to parse or verify signature" },
        { "OAuth form", Operation::Function, 400, R"({"error":"invalid_grant","error_description":"Invalid nonce"})",
            {}, "", "HTTP 400: Invalid nonce" },
        { "function's own error", Operation::Function, 500, R"({"error":"notify failed"})", {}, "",
            "HTTP 500: notify failed" },
        { "relay failure", Operation::Function, 502, R"({"message":"Function not reachable"})",
            { { "x-relay-error", "true" } }, "", "HTTP 502 relay error: Function not reachable" },
        { "platform failure named in a header", Operation::Function, 546, "Worker limit reached",
            { { "sb-error-code", "WORKER_LIMIT" } }, "WORKER_LIMIT", "HTTP 546 WORKER_LIMIT: Worker limit reached" },
        { "HTML error page", Operation::Select, 502, "<html>\n<body>Bad   gateway</body>\n</html>", {}, "",
            "HTTP 502: <html> <body>Bad gateway</body> </html>" },
        { "no body at all", Operation::Select, 504, {}, {}, "", "HTTP 504" },
    };
    signIn(kAlice, kAliceToken);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        fake.addFault({}, {}, FakeSupabase::Fault { c.status, c.body, c.headers, {}, false });
        const std::optional<BackendError> error = c.operation == Operation::Select
            ? thrownBy<BackendError>(client->select(sessionsOf(kAlice)))
            : thrownBy<BackendError>(client->invokeFunction(QStringLiteral("kakao-auth"), {}));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), BackendError::Kind::Http);
        EXPECT_EQ(error->httpStatus(), c.status);
        EXPECT_EQ(str(error->code()), c.code);
        EXPECT_EQ(str(error->description()), c.description);
    }
}

/// A JSON array of one row, `size` bytes long.
QByteArray paddedArray(qint64 size)
{
    const QByteArray head = R"([{"pad":")";
    const QByteArray tail = R"("}])";
    return head + QByteArray(size - head.size() - tail.size(), 'x') + tail;
}

TEST_F(SupabaseClientTest, SuccessAnswersWithTheWrongBodyAreMalformed)
{
    const QByteArray atLimit = paddedArray(SupabaseHttp::kMaxBodyBytes);
    struct Case
    {
        const char *label;
        bool function;
        QByteArray contentType;
        QByteArray body;
        const char *description; ///< null: no error
        QJsonValue value; ///< the function's result when there is no error
    };
    const Case cases[] = {
        { "select answering an object", false, "application/json", R"({"rows":[]})",
            "Malformed answer to select from computer_sessions: expected a JSON array", {} },
        { "select answering text", false, "text/plain", "ok",
            "Malformed answer to select from computer_sessions: expected a JSON array", {} },
        { "function answering broken JSON", true, "application/json", R"({"ok":tru)",
            "Malformed answer to function timeline-event-notify: the JSON body does not parse", {} },
        { "function answering a JSON string", true, "application/json; charset=utf-8", R"("queued")", nullptr,
            QJsonValue(QStringLiteral("queued")) },
        { "function answering nothing", true, "application/json", "", nullptr, QJsonValue(QJsonValue::Null) },
        { "function answering plain text", true, "text/plain", "accepted", nullptr, QJsonValue(QJsonValue::Null) },
        { "select answering a body over the limit", false, "application/json",
            paddedArray(SupabaseHttp::kMaxBodyBytes + 1), "Malformed answer: the body exceeds 16777216 bytes", {} },
        { "function answering a body at the limit", true, "application/json", atLimit, nullptr,
            QJsonDocument::fromJson(atLimit).array() },
    };
    signIn(kAlice, kAliceToken);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        fake.addFault({}, {}, FakeSupabase::Fault { 200, c.body, { { "Content-Type", c.contentType } }, {}, false });
        const auto call = [&]() -> QCoro::Task<QJsonValue> {
            if (c.function)
                co_return co_await client->invokeFunction(QStringLiteral("timeline-event-notify"), {});
            co_return QJsonValue(co_await client->select(sessionsOf(kAlice)));
        };
        if (!c.description) {
            EXPECT_EQ(runTask(call()), c.value);
            continue;
        }
        const std::optional<BackendError> error = thrownBy<BackendError>(call());
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), BackendError::Kind::MalformedAnswer);
        EXPECT_EQ(str(error->description()), c.description);
    }
}

TEST_F(SupabaseClientTest, RequestsWithoutAnAnswerAreNetworkErrors)
{
    signIn(kAlice, kAliceToken);

    fake.addFault(
        "POST", QStringLiteral("/rest/v1/computer_sessions"), FakeSupabase::Fault { 0, {}, {}, {}, true }, -1);
    std::optional<BackendError> error
        = thrownBy<BackendError>(client->upsert(sessionUpsert(sessionRow(kAlice, kClientId))));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), BackendError::Kind::Network) << str(error->description());
    fake.clearFaults();

    std::unique_ptr<SupabaseClient> impatient = makeClient(kAnonKey, std::chrono::milliseconds(200));
    fake.addFault("GET", {}, FakeSupabase::Fault { 0, {}, {}, std::chrono::milliseconds(3000), false });
    error = thrownBy<BackendError>(impatient->select(sessionsOf(kAlice)));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), BackendError::Kind::Network);
    EXPECT_EQ(str(error->description()), "Network error: no answer within 200 ms");

    fake.close();
    error = thrownBy<BackendError>(client->select(sessionsOf(kAlice)));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), BackendError::Kind::Network) << str(error->description());
}

TEST_F(SupabaseClientTest, SequentialRequestsShareOneConnection)
{
    signIn(kAlice, kAliceToken);
    for (int i = 0; i < 5; ++i) {
        runTask(client->upsert(sessionUpsert(sessionRow(kAlice, kClientId))));
        runTask(client->select(sessionsOf(kAlice)));
    }
    EXPECT_EQ(fake.requests().size(), 10);
    EXPECT_EQ(fake.connectionCount(), 1);
}

TEST_F(SupabaseClientTest, InvalidRequestsAreRefusedBeforeAnythingIsSent)
{
    struct Case
    {
        const char *label;
        Call call;
        const char *description;
    };
    const Case cases[] = {
        { "update without a filter",
            [](BackendClient &backend) -> QCoro::Task<void> {
                UpdateRequest request { QStringLiteral("computer_sessions"),
                    QJsonObject { { QStringLiteral("is_active"), false } }, {} };
                co_await backend.update(std::move(request));
            },
            "an update of computer_sessions needs at least one filter" },
        { "table name that would change the path",
            [](BackendClient &backend) -> QCoro::Task<void> {
                SelectQuery request { QStringLiteral("computer_sessions?select=id"), {}, {} };
                co_await backend.select(std::move(request));
            },
            "table \"computer_sessions?select=id\" is not a plain identifier" },
        { "selected column with PostgREST syntax in it",
            [](BackendClient &backend) -> QCoro::Task<void> {
                SelectQuery request { QStringLiteral("computer_sessions"), {}, {}, { QStringLiteral("id,user_id") },
                    std::nullopt };
                co_await backend.select(std::move(request));
            },
            "selected column \"id,user_id\" is not a plain identifier" },
        { "filter column with PostgREST syntax in it",
            [](BackendClient &backend) -> QCoro::Task<void> {
                SelectQuery request { QStringLiteral("computer_sessions"),
                    { RowFilter { QStringLiteral("user_id.eq"), RowFilter::Op::Eq, QStringLiteral("x") } }, {} };
                co_await backend.select(std::move(request));
            },
            "filter column \"user_id.eq\" is not a plain identifier" },
        { "is-filter with another value",
            [](BackendClient &backend) -> QCoro::Task<void> {
                SelectQuery request { QStringLiteral("computer_sessions"),
                    { RowFilter { QStringLiteral("is_active"), RowFilter::Op::Is, QStringLiteral("maybe") } }, {} };
                co_await backend.select(std::move(request));
            },
            "an \"is\" filter on is_active compares with null, true or false, not \"maybe\"" },
        { "row key with PostgREST syntax in it",
            [](BackendClient &backend) -> QCoro::Task<void> {
                UpsertRequest request { QStringLiteral("computer_sessions"),
                    QJsonArray { QJsonObject { { QStringLiteral("a\",\"b"), 1 } } }, {}, false };
                co_await backend.upsert(std::move(request));
            },
            "column \"a\",\"b\" is not a plain identifier" },
        { "function name that would change the path",
            [](BackendClient &backend) -> QCoro::Task<void> {
                co_await backend.invokeFunction(QStringLiteral("../rest/v1/computer_sessions"), {});
            },
            "function name \"../rest/v1/computer_sessions\" is not a plain name" },
    };
    signIn(kAlice, kAliceToken);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        const std::optional<BackendError> error = thrownBy<BackendError>(c.call(*client));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), BackendError::Kind::Invalid);
        EXPECT_EQ(str(error->description()), c.description);
    }
    EXPECT_TRUE(fake.requests().isEmpty());
}

} // namespace
} // namespace lumack::backend
