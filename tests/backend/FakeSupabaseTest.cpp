#include "FakeSupabase.h"
#include "TaskRunner.h"
#include "TickBuilder.h"
#include "signals/ClientIds.h"

#include <QJsonArray>

#include <QCoroNetworkReply>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <gtest/gtest.h>

namespace lumack::test {
namespace {

const QUuid kAlice = *signals::uuidFromText(u"5F1C0000-0000-4000-8000-0000000000A1");
const QString kAliceText = signals::uuidText(kAlice);
const QByteArray kAliceToken = "alice-token";
const QString kClientId = QStringLiteral("0D9E0000-0000-4000-8000-000000000001");

struct Answer
{
    int status = 0;
    QByteArray body;
    QByteArray date;

    QString code() const
    {
        return QJsonDocument::fromJson(body).object().value(QStringLiteral("code")).toVariant().toString();
    }
};

/// The fake's own wire rules, spoken to in raw HTTP: what a client other than ours may send.
class FakeSupabaseTest : public ::testing::Test
{
protected:
    void SetUp() override { restart(); }

    /// A fresh project with Alice's session row `kClientId`.
    void restart()
    {
        fake = std::make_unique<FakeSupabase>();
        ASSERT_TRUE(fake->listen());
        fake->addUser(kAlice, QString::fromLatin1(kAliceToken));
        fake->pinDate(QStringLiteral("Sat, 01 Mar 2025 09:15:10 GMT"));
        fake->seedRow(QStringLiteral("computer_sessions"), QJsonDocument::fromJson(sessionJson(kClientId)).object());
    }

    Answer send(const QByteArray &method, const QString &target, const QByteArray &body = {},
        const HttpHeaders &headers = {}, const QByteArray &token = kAliceToken, bool withApiKey = true)
    {
        QNetworkRequest request(QUrl(fake->url().toString() + target));
        if (withApiKey)
            request.setRawHeader("apikey", fake->anonKey().toLatin1());
        if (!token.isEmpty())
            request.setRawHeader("Authorization", "Bearer " + token);
        if (!body.isEmpty())
            request.setRawHeader("Content-Type", "application/json");
        for (const auto &[name, value] : headers)
            request.setRawHeader(name, value);
        // A custom "HEAD" would make the manager wait for a body that never comes.
        QNetworkReply *reply
            = method == "HEAD" ? network.head(request) : network.sendCustomRequest(request, method, body);
        runTask(qCoro(reply).waitForFinished());
        Answer answer { reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll(),
            reply->rawHeader("Date") };
        reply->deleteLater();
        return answer;
    }

    static QByteArray sessionJson(const QString &clientId, const char *extra = "")
    {
        return QStringLiteral(
            R"({"user_id":"%1","client_id":"%2","device_id":"mac-1","started_at":"2025-03-01T09:15:00Z","ended_at":"2025-03-01T09:20:00Z"%3})")
            .arg(kAliceText, clientId, QString::fromLatin1(extra))
            .toUtf8();
    }

    std::unique_ptr<FakeSupabase> fake;
    QNetworkAccessManager network;
};

TEST_F(FakeSupabaseTest, AnswersLikeTheHostedProject)
{
    struct Case
    {
        const char *label;
        QByteArray method;
        QString target;
        QByteArray body;
        HttpHeaders headers;
        int status;
        const char *code;
        QByteArray token = kAliceToken;
        bool withApiKey = true;
    };
    const QString sessions = QStringLiteral("/rest/v1/computer_sessions");
    const QByteArray existing = sessionJson(kClientId);
    const QByteArray fresh = sessionJson(QStringLiteral("0D9E0000-0000-4000-8000-000000000002"));
    const HttpHeaders merge { { "Prefer", "resolution=merge-duplicates" } };
    const Case cases[] = {
        { "no apikey", "GET", sessions, {}, {}, 401, "", kAliceToken, false },
        { "unknown bearer token", "GET", sessions, {}, {}, 401, "PGRST301", "forged" },
        { "anon key reads nothing but may read", "GET", sessions, {}, {}, 200, "", {} },
        { "plain insert of an existing key", "POST", sessions, existing, {}, 409, "23505" },
        { "merge into an existing row", "POST", sessions + QStringLiteral("?on_conflict=user_id,client_id"), existing,
            merge, 200, "" },
        { "merge inserting a new row", "POST", sessions + QStringLiteral("?on_conflict=user_id,client_id"), fresh,
            merge, 201, "" },
        { "ignore-duplicates skips an existing row", "POST",
            sessions + QStringLiteral("?on_conflict=client_id,user_id"), existing,
            { { "Prefer", "resolution=ignore-duplicates" } }, 201, "" },
        { "on_conflict naming no unique key", "POST", sessions + QStringLiteral("?on_conflict=device_id"), fresh, merge,
            400, "42P10" },
        { "columns restrict what is written", "POST",
            sessions + QStringLiteral(R"(?columns="user_id","client_id","device_id","started_at","ended_at")"),
            sessionJson(QStringLiteral("0D9E0000-0000-4000-8000-000000000003"), R"(,"colour":"blue")"), {}, 201, "" },
        { "a listed column a row lacks is null", "POST",
            sessions
                + QStringLiteral(R"(?columns="user_id","client_id","device_id","started_at","ended_at","is_active")"),
            fresh, {}, 400, "23502" },
        { "missing=default fills it instead", "POST",
            sessions
                + QStringLiteral(R"(?columns="user_id","client_id","device_id","started_at","ended_at","is_active")"),
            fresh, { { "Prefer", "missing=default" } }, 201, "" },
        { "objects with different keys", "POST", sessions,
            "[" + fresh + ","
                + sessionJson(QStringLiteral("0D9E0000-0000-4000-8000-000000000004"), R"(,"is_active":false)") + "]",
            {}, 400, "PGRST102" },
        { "one merge touching a row twice", "POST", sessions + QStringLiteral("?on_conflict=user_id,client_id"),
            "[" + fresh + "," + fresh + "]", merge, 400, "21000" },
        { "a column check broken by a later row of an array", "POST", sessions,
            "[" + sessionJson(QStringLiteral("0D9E0000-0000-4000-8000-000000000004"), R"(,"duration_seconds":5)") + ","
                + sessionJson(QStringLiteral("0D9E0000-0000-4000-8000-000000000005"), R"(,"duration_seconds":-1)")
                + "]",
            {}, 400, "23514" },
        { "not-null column not sent", "POST", sessions,
            QStringLiteral(R"({"user_id":"%1","client_id":"%2"})").arg(kAliceText, kClientId).toUtf8(), {}, 400,
            "23502" },
        { "body that is not JSON", "POST", sessions, "{user_id", {}, 400, "PGRST102" },
        { "unknown body column", "PATCH", sessions + QStringLiteral("?user_id=eq.") + kAliceText, R"({"colour":1})", {},
            400, "PGRST204" },
        { "update without a filter", "PATCH", sessions, R"({"is_active":false})", {}, 400, "21000" },
        { "delete without a filter", "DELETE", sessions, {}, {}, 400, "21000" },
        { "text where a timestamp belongs", "PATCH", sessions + QStringLiteral("?user_id=eq.") + kAliceText,
            R"({"ended_at":"yesterday"})", {}, 400, "22007" },
        { "text where a UUID belongs", "GET", sessions + QStringLiteral("?user_id=eq.nope"), {}, {}, 400, "22P02" },
        { "unknown filter column", "GET", sessions + QStringLiteral("?colour=eq.blue"), {}, {}, 400, "42703" },
        { "unknown filter operator", "GET", sessions + QStringLiteral("?device_id=like.mac"), {}, {}, 400, "PGRST100" },
        { "unknown order direction", "GET", sessions + QStringLiteral("?order=ended_at.sideways"), {}, {}, 400,
            "PGRST100" },
        { "another schema", "GET", sessions, {}, { { "Accept-Profile", "private" } }, 406, "PGRST106" },
        { "unknown table", "GET", QStringLiteral("/rest/v1/sessions"), {}, {}, 404, "PGRST205" },
        { "the REST root", "HEAD", QStringLiteral("/rest/v1/"), {}, {}, 403, "" },
        { "function with an unknown token", "POST", QStringLiteral("/functions/v1/kakao-auth"), "{}", {}, 401, "401",
            "forged" },
        { "unknown route", "GET", QStringLiteral("/storage/v1/object"), {}, {}, 404, "" },
        { "unknown function", "POST", QStringLiteral("/functions/v1/no-such-function"), "{}", {}, 404, "NOT_FOUND" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        restart();
        const Answer answer = send(c.method, c.target, c.body, c.headers, c.token, c.withApiKey);
        EXPECT_EQ(answer.status, c.status) << answer.body.toStdString();
        EXPECT_EQ(answer.code().toStdString(), c.code) << answer.body.toStdString();
        EXPECT_EQ(answer.date.toStdString(), "Sat, 01 Mar 2025 09:15:10 GMT");
        if (c.status >= 400 && c.method != "HEAD") {
            const QJsonObject error = QJsonDocument::fromJson(answer.body).object();
            EXPECT_FALSE(error.value(QStringLiteral("message")).toString().isEmpty()) << "every refusal says why";
        }
        if (c.status >= 400 && c.method != "GET" && c.method != "HEAD") {
            const QJsonArray rows = fake->rows(QStringLiteral("computer_sessions"));
            ASSERT_EQ(rows.size(), 1) << "a refused write changes nothing";
            EXPECT_EQ(rows.first().toObject().value(QStringLiteral("ended_at")).toString().toStdString(),
                "2025-03-01T09:20:00+00:00");
        }
    }
}

TEST_F(FakeSupabaseTest, ComparesAndOrdersByColumnTypeAsTheDatabaseDoes)
{
    const QString states = QStringLiteral("/rest/v1/affector_source_state");
    const struct
    {
        const char *source;
        const char *lastSignal; ///< null: no signal yet
    } rows[] = {
        { "whole", "2025-03-01T09:15:00Z" },
        { "never", nullptr },
        { "offset", "2025-03-01 10:15:00.5+01:00" },
        { "fraction", "2025-03-01T09:15:00.25Z" },
    };
    for (const auto &row : rows) {
        QJsonObject object { { QStringLiteral("user_id"), kAliceText.toLower() },
            { QStringLiteral("source_id"), QString::fromLatin1(row.source) },
            { QStringLiteral("last_signal_at"),
                row.lastSignal ? QJsonValue(QString::fromLatin1(row.lastSignal)) : QJsonValue() } };
        ASSERT_EQ(send("POST", states, QJsonDocument(object).toJson()).status, 201);
    }
    const auto sources = [&](const QString &query) {
        const Answer answer = send("GET", states + query);
        std::vector<std::string> names;
        for (const QJsonValue &row : QJsonDocument::fromJson(answer.body).array())
            names.push_back(row.toObject().value(QStringLiteral("source_id")).toString().toStdString());
        return names;
    };
    using Names = std::vector<std::string>;
    EXPECT_EQ(sources(QStringLiteral("?order=last_signal_at.desc.nullslast")),
        (Names { "offset", "fraction", "whole", "never" }));
    EXPECT_EQ(
        sources(QStringLiteral("?order=last_signal_at.desc")), (Names { "never", "offset", "fraction", "whole" }));
    EXPECT_EQ(sources(QStringLiteral("?order=last_signal_at.asc")), (Names { "whole", "fraction", "offset", "never" }));
    EXPECT_EQ(sources(QStringLiteral("?last_signal_at=lt.2025-03-01T09%3A15%3A00.25Z")), (Names { "whole" }))
        << "strictly less, compared as instants";
    EXPECT_EQ(sources(QStringLiteral("?last_signal_at=neq.2025-03-01T09%3A15%3A00Z&order=source_id")),
        (Names { "fraction", "offset" }))
        << "a null never compares true";
    EXPECT_EQ(sources(QStringLiteral("?last_signal_at=is.null")), (Names { "never" }));
    EXPECT_EQ(sources(QStringLiteral("?user_id=eq.") + kAliceText + QStringLiteral("&source_id=in.(never,whole)")),
        (Names { "whole", "never" }))
        << "UUIDs compare whatever their case";

    const QJsonObject stored
        = QJsonDocument::fromJson(send("GET", states + QStringLiteral("?source_id=eq.offset")).body)
              .array()
              .first()
              .toObject();
    EXPECT_EQ(stored.value(QStringLiteral("last_signal_at")).toString().toStdString(), "2025-03-01T09:15:00.5+00:00");
    EXPECT_EQ(stored.value(QStringLiteral("user_id")).toString(), kAliceText.toLower());
    EXPECT_EQ(stored.value(QStringLiteral("is_paused")), QJsonValue(false));
    EXPECT_EQ(stored.value(QStringLiteral("last_signal_count_24h")), QJsonValue(0));
    EXPECT_EQ(stored.value(QStringLiteral("schema_version")), QJsonValue(1));
}

TEST_F(FakeSupabaseTest, WritesStampUpdatedAtAndFailWhole)
{
    signals::Instant now = at("2025-03-01T09:00:00Z");
    fake->setClock([&] { return now; });
    const QString sessions = QStringLiteral("/rest/v1/computer_sessions");
    const QString second = QStringLiteral("0D9E0000-0000-4000-8000-000000000002");
    ASSERT_EQ(send("POST", sessions, sessionJson(second)).status, 201);

    now = at("2025-03-01T09:05:00Z");
    const Answer patched = send("PATCH", sessions + QStringLiteral("?client_id=eq.") + second, R"({"is_active":false})",
        { { "Prefer", "return=representation" } });
    ASSERT_EQ(patched.status, 200);
    const QJsonObject row = QJsonDocument::fromJson(patched.body).array().first().toObject();
    EXPECT_EQ(row.value(QStringLiteral("updated_at")).toString().toStdString(), "2025-03-01T09:05:00+00:00");
    EXPECT_EQ(row.value(QStringLiteral("created_at")).toString().toStdString(), "2025-03-01T09:00:00+00:00");

    const QByteArray batch = "[" + sessionJson(QStringLiteral("0D9E0000-0000-4000-8000-000000000005")) + ","
        + sessionJson(kClientId) + "]";
    EXPECT_EQ(send("POST", sessions, batch).status, 409);
    EXPECT_EQ(fake->rows(QStringLiteral("computer_sessions")).size(), 2)
        << "the first row of a failed batch is gone too";
}

TEST_F(FakeSupabaseTest, JudgesAccessTokensAndSignInsAsTheHostedAuthServerDoes)
{
    signals::Instant now = at("2025-03-01T09:00:00Z");
    fake->setClock([&now] { return now; });
    fake->auth().setAuthUser(kAlice, QStringLiteral("alice@example.com"));
    fake->auth().setTokenTtl(std::chrono::seconds(600));
    const HttpHeaders versioned { { "X-Supabase-Api-Version", "2024-01-01" } };
    const QByteArray otpBody = R"({"type":"magiclink","email":"alice@example.com","token":")"
        + fake->auth().mintOneTimeToken().toLatin1() + R"("})";
    const Answer signedIn = send("POST", QStringLiteral("/auth/v1/verify"), otpBody, versioned, {});
    ASSERT_EQ(signedIn.status, 200) << signedIn.body.toStdString();
    const QJsonObject session = QJsonDocument::fromJson(signedIn.body).object();
    const QByteArray token = session.value(u"access_token").toString().toLatin1();
    EXPECT_EQ(session.value(u"expires_at").toInteger(), 1740819600 + 600);
    EXPECT_EQ(fake->checkAccessToken(QString::fromLatin1(token)).user, kAlice);

    const QString sessions = QStringLiteral("/rest/v1/computer_sessions");
    const auto authorize = [](const char *provider) {
        return QStringLiteral("/auth/v1/authorize?redirect_to=ruvo-mac%3A%2F%2Fcb&provider=")
            + QLatin1StringView(provider);
    };
    struct Case
    {
        const char *label;
        int secondsLater;
        QByteArray method;
        QString target;
        QByteArray body;
        HttpHeaders headers;
        QByteArray token;
        int status;
        const char *code;
    };
    const Case cases[] = {
        { "fresh token reads its rows", 0, "GET", sessions, {}, {}, token, 200, "" },
        { "fresh token names its user", 0, "GET", QStringLiteral("/auth/v1/user"), {}, {}, token, 200, "" },
        { "token one second before exp", 599, "GET", sessions, {}, {}, token, 200, "" },
        { "expired token on a table", 600, "GET", sessions, {}, {}, token, 401, "PGRST303" },
        { "expired token on a function", 600, "POST", QStringLiteral("/functions/v1/timeline-event-notify"), "{}", {},
            token, 401, "401" },
        { "expired token asking who it is", 600, "GET", QStringLiteral("/auth/v1/user"), {}, versioned, token, 403,
            "bad_jwt" },
        { "no token asking who it is (older error form)", 0, "GET", QStringLiteral("/auth/v1/user"), {}, {}, {}, 401,
            "401" },
        { "authorize with the plain method", 0, "GET",
            authorize("google") + QStringLiteral("&code_challenge=abc&code_challenge_method=plain"), {}, versioned, {},
            400, "validation_failed" },
        { "authorize without a challenge", 0, "GET", authorize("google"), {}, versioned, {}, 400, "validation_failed" },
        { "authorize with an unknown provider", 0, "GET",
            authorize("github") + QStringLiteral("&code_challenge=abc&code_challenge_method=s256"), {}, versioned, {},
            400, "validation_failed" },
        { "unknown grant", 0, "POST", QStringLiteral("/auth/v1/token?grant_type=password"), "{}", versioned, {}, 400,
            "validation_failed" },
        { "the same one-time token again", 0, "POST", QStringLiteral("/auth/v1/verify"), otpBody, versioned, {}, 403,
            "otp_expired" },
    };
    const signals::Instant start = now;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        now = start + std::chrono::seconds(c.secondsLater);
        const Answer answer = send(c.method, c.target, c.body, c.headers, c.token);
        EXPECT_EQ(answer.status, c.status) << answer.body.toStdString();
        EXPECT_EQ(answer.code().toStdString(), c.code) << answer.body.toStdString();
    }
    now = start + std::chrono::seconds(600);
    EXPECT_EQ(fake->checkAccessToken(QString::fromLatin1(token)).result, FakeSupabase::TokenCheck::Result::Expired);
    EXPECT_EQ(
        fake->checkAccessToken(QString::fromLatin1(token) + u'x').result, FakeSupabase::TokenCheck::Result::Invalid);
    EXPECT_EQ(fake->checkAccessToken(fake->anonKey()).result, FakeSupabase::TokenCheck::Result::Anonymous);
    EXPECT_EQ(fake->checkAccessToken(QString::fromLatin1(kAliceToken)).result, FakeSupabase::TokenCheck::Result::User);
}

} // namespace
} // namespace lumack::test
