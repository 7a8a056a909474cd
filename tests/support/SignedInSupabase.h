#pragma once

#include "FakeSupabase.h"
#include "backend/supabase/SupabaseClient.h"
#include "signals/ClientIds.h"

#include <QJsonDocument>
#include <QNetworkAccessManager>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <stdexcept>

namespace lumack::test {

/// A FakeSupabase on a free loopback port and SupabaseClients signed in to it, one per user, each
/// with a bearer token of its own, so row-level security is in force as on the hosted project.
/// The fake stamps created_at and updated_at with `now`. Main thread only; everything is closed
/// with the object.
struct SignedInSupabase
{
    SignedInSupabase()
    {
        if (!fake.listen())
            throw std::runtime_error("FakeSupabase could not listen on 127.0.0.1");
        fake.setClock([this] { return now; });
    }

    /// The bearer token `clientFor(user)` sends.
    static QString tokenOf(const QUuid &user) { return QStringLiteral("token-") + signals::uuidText(user); }

    backend::SupabaseClient &clientFor(const QUuid &user)
    {
        std::unique_ptr<backend::SupabaseClient> &client = clients[user];
        if (!client) {
            fake.addUser(user, tokenOf(user));
            client = std::make_unique<backend::SupabaseClient>(fake.url(), fake.anonKey(), network);
            client->setSession({ user, tokenOf(user), {}, std::nullopt, {} });
        }
        return *client;
    }

    signals::Instant now = signals::Instant {};
    FakeSupabase fake;
    QNetworkAccessManager network;
    std::map<QUuid, std::unique_ptr<backend::SupabaseClient>> clients; ///< destroyed before `network`
};

/// A request a client of `SignedInSupabase` is expected to have sent.
struct ExpectedRequest
{
    QByteArray method;
    QString path; ///< decoded
    QByteArray query; ///< exactly as sent
    QByteArray prefer; ///< empty: no Prefer header
    QByteArray body; ///< JSON, compared by value; empty: no body
};

/// Checks `actual` against `expected`, and that it carried the anon key and the bearer token of
/// `user`.
inline void expectRequest(const HttpRequest &actual, const ExpectedRequest &expected, const QUuid &user)
{
    EXPECT_EQ(actual.method.toStdString(), expected.method.toStdString());
    EXPECT_EQ(actual.path.toStdString(), expected.path.toStdString());
    EXPECT_EQ(actual.rawQuery.toStdString(), expected.query.toStdString());
    EXPECT_EQ(actual.header("apikey").toStdString(), QString(FakeSupabase::kDefaultAnonKey).toStdString());
    EXPECT_EQ(actual.header("authorization").toStdString(), "Bearer " + SignedInSupabase::tokenOf(user).toStdString());
    EXPECT_EQ(actual.hasHeader("prefer"), !expected.prefer.isEmpty());
    EXPECT_EQ(actual.header("prefer").toStdString(), expected.prefer.toStdString());
    if (expected.body.isEmpty()) {
        EXPECT_EQ(actual.body.toStdString(), "");
        return;
    }
    EXPECT_EQ(actual.header("content-type").toStdString(), "application/json");
    const QJsonDocument sent = QJsonDocument::fromJson(actual.body);
    EXPECT_FALSE(sent.isNull()) << "not JSON: " << actual.body.toStdString();
    EXPECT_EQ(sent, QJsonDocument::fromJson(expected.body))
        << "sent " << actual.body.toStdString() << "\nwanted " << expected.body.toStdString();
}

} // namespace lumack::test
