#include "backend/supabase/AuthWire.h"
#include "signals/ClientIds.h"
#include "support/TickBuilder.h"

#include <QJsonDocument>
#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

namespace lumack::backend {
namespace {

using namespace std::chrono_literals;

const QUuid kUser = *signals::uuidFromText(u"5F1C0000-0000-4000-8000-0000000000A1");
const QUrl kProject(QStringLiteral("https://abc.supabase.co"));

QJsonObject json(const char *text)
{
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

TEST(AuthWireTest, AnAnswerIsASessionOnlyWithAllThreeTokenFieldsAndAUser)
{
    const signals::Instant now = test::at("2025-03-01T09:00:00Z");
    struct Case
    {
        const char *label;
        const char *body;
        std::optional<signals::Instant> expiresAt; ///< nothing: not a session
        const char *email = "";
    };
    const Case cases[] = {
        { "complete", R"({"access_token":"a","refresh_token":"r","expires_in":3600,"expires_at":1740823200,
            "user":{"id":"5f1c0000-0000-4000-8000-0000000000a1","email":"kim@example.com"}})",
            test::at("2025-03-01T10:00:00Z"), "kim@example.com" },
        { "no expires_at: now + expires_in", R"({"access_token":"a","refresh_token":"r","expires_in":60,
            "user":{"id":"5F1C0000-0000-4000-8000-0000000000A1"}})",
            now + 60s },
        { "no expires_in", R"({"access_token":"a","refresh_token":"r","expires_at":1740823200,
            "user":{"id":"5f1c0000-0000-4000-8000-0000000000a1"}})",
            std::nullopt },
        { "no refresh token", R"({"access_token":"a","expires_in":3600,
            "user":{"id":"5f1c0000-0000-4000-8000-0000000000a1"}})",
            std::nullopt },
        { "empty access token", R"({"access_token":"","refresh_token":"r","expires_in":3600,
            "user":{"id":"5f1c0000-0000-4000-8000-0000000000a1"}})",
            std::nullopt },
        { "a user alone", R"({"id":"5f1c0000-0000-4000-8000-0000000000a1","email":"kim@example.com"})", std::nullopt },
        { "user id that is no UUID", R"({"access_token":"a","refresh_token":"r","expires_in":3600,
            "user":{"id":"kim"}})",
            std::nullopt },
        { "expires_at of the server's clock is not read", R"({"access_token":"a","refresh_token":"r",
            "expires_in":60,"expires_at":1,"user":{"id":"5F1C0000-0000-4000-8000-0000000000A1"}})",
            now + 60s },
        { "negative expires_in", R"({"access_token":"a","refresh_token":"r","expires_in":-60,
            "user":{"id":"5f1c0000-0000-4000-8000-0000000000a1"}})",
            std::nullopt },
        { "expires_in that overflows the expiry", R"({"access_token":"a","refresh_token":"r",
            "expires_in":9000000000000000000,"user":{"id":"5f1c0000-0000-4000-8000-0000000000a1"}})",
            std::nullopt },
        { "expires_in beyond 64 bits", R"({"access_token":"a","refresh_token":"r","expires_in":1e19,
            "user":{"id":"5f1c0000-0000-4000-8000-0000000000a1"}})",
            std::nullopt },
        { "fractional expires_in", R"({"access_token":"a","refresh_token":"r","expires_in":3600.5,
            "user":{"id":"5f1c0000-0000-4000-8000-0000000000a1"}})",
            std::nullopt },
        { "expires_in as text", R"({"access_token":"a","refresh_token":"r","expires_in":"3600",
            "user":{"id":"5f1c0000-0000-4000-8000-0000000000a1"}})",
            std::nullopt },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        const std::optional<AuthSession> session = authwire::sessionFrom(json(c.body), now);
        ASSERT_EQ(session.has_value(), c.expiresAt.has_value());
        if (!session)
            continue;
        EXPECT_EQ(session->userId, kUser);
        EXPECT_EQ(session->accessToken, u"a");
        EXPECT_EQ(session->refreshToken, u"r");
        EXPECT_EQ(session->expiresAt, c.expiresAt);
        EXPECT_EQ(session->email.toStdString(), c.email);
    }
}

TEST(AuthWireTest, TheChallengeIsTheUnpaddedBase64UrlSha256OfAFreshVerifier)
{
    // Computed apart; the digest's encoding needs both URL-safe letters and would need padding.
    EXPECT_EQ(authwire::codeChallenge(u"dBjftJeZ4CVP-mJ92K9wFkSr2hT8TzUFTQaQ6jGnQx0"_qs).toStdString(),
        "3iH-A7nwB6M9ur8jCj-LY0-WY_AZeaiGDKO7w0R6D40");
    QSet<QString> seen;
    const QRegularExpression unreserved(QStringLiteral("^[A-Za-z0-9._~-]{43,128}$"));
    for (int i = 0; i < 50; ++i) {
        const QString verifier = authwire::newCodeVerifier();
        EXPECT_TRUE(unreserved.match(verifier).hasMatch()) << verifier.toStdString();
        seen.insert(verifier);
    }
    EXPECT_EQ(seen.size(), 50);
}

TEST(AuthWireTest, TheStoredRecordKeepsSessionAndVerifierForItsOwnProjectOnly)
{
    const AuthSession session { kUser, u"access"_qs, u"refresh"_qs, test::at("2025-03-01T10:00:00Z"),
        u"kim@example.com"_qs };
    const authwire::StoredAuth cases[] = {
        { session, {} },
        { std::nullopt, u"verifier"_qs },
        { session, u"verifier"_qs },
        { AuthSession { kUser, u"access"_qs, u"refresh"_qs, std::nullopt, {} }, {} },
    };
    for (const authwire::StoredAuth &stored : cases) {
        const QByteArray bytes = authwire::encodeStored(stored, kProject);
        SCOPED_TRACE(bytes.toStdString());
        const authwire::DecodedStored decoded = authwire::decodeStored(bytes, QUrl(kProject.toString() + u'/'));
        EXPECT_TRUE(decoded.problem.isEmpty()) << decoded.problem.toStdString();
        EXPECT_EQ(decoded.stored, stored);

        const authwire::DecodedStored foreign = authwire::decodeStored(bytes, QUrl(u"https://other.supabase.co"_qs));
        EXPECT_EQ(foreign.problem.toStdString(), "it belongs to another project");
        EXPECT_TRUE(foreign.stored.isEmpty());
    }
    struct Damaged
    {
        QByteArray bytes;
        const char *problem;
    };
    const Damaged damaged[] = {
        { "{\"version\":1,\"proj", "it is not a JSON object" },
        { R"({"version":2,"project":"https://abc.supabase.co"})", "it has an unknown version" },
        { R"({"version":1,"project":"https://abc.supabase.co","session":{"access_token":"a","user":{"id":"5f1c0000-0000-4000-8000-0000000000a1"}}})",
            "its session is incomplete" },
        { R"({"version":1,"project":"https://abc.supabase.co","session":{"access_token":"a","refresh_token":"r","expires_at":9000000000000000,"user":{"id":"5f1c0000-0000-4000-8000-0000000000a1"}}})",
            "its session has an expiry out of range" },
        { R"({"version":1,"project":"https://abc.supabase.co","session":{"access_token":"a","refresh_token":"r","expires_at":-1,"user":{"id":"5f1c0000-0000-4000-8000-0000000000a1"}}})",
            "its session has an expiry out of range" },
    };
    for (const Damaged &d : damaged) {
        const authwire::DecodedStored decoded = authwire::decodeStored(d.bytes, kProject);
        EXPECT_EQ(decoded.problem.toStdString(), d.problem);
        EXPECT_TRUE(decoded.stored.isEmpty());
    }
}

} // namespace
} // namespace lumack::backend
