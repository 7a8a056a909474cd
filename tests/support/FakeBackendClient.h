#pragma once

#include "delivery/BackendClient.h"
#include "delivery/BackendError.h"

#include <QList>

#include <memory>
#include <optional>

namespace lumack::test {

/// A realtime channel the test drives: it records the registrations and the (un)subscriptions and
/// emits the changes the test pushes, on the calling thread.
class FakeRealtimeChannel final : public delivery::RealtimeChannel
{
public:
    struct Registration
    {
        delivery::RealtimeChange::Type type;
        QString schema;
        QString table;
        std::optional<delivery::RowFilter> filter;
    };

    explicit FakeRealtimeChannel(QString name)
        : m_name(std::move(name))
    { }

    QString name() const override { return m_name; }
    void listen(delivery::RealtimeChange::Type type, const QString &schema, const QString &table,
        std::optional<delivery::RowFilter> filter) override
    {
        registrations.append({ type, schema, table, std::move(filter) });
    }
    QCoro::Task<void> subscribe() override
    {
        ++subscribeCalls;
        if (subscribeFailure)
            throw *subscribeFailure;
        co_return;
    }
    QCoro::Task<void> unsubscribe() override
    {
        ++unsubscribeCalls;
        co_return;
    }

    void push(const delivery::RealtimeChange &change) { Q_EMIT changeReceived(change); }

    QList<Registration> registrations;
    int subscribeCalls = 0;
    int unsubscribeCalls = 0;
    std::optional<delivery::BackendError> subscribeFailure;

private:
    QString m_name;
};

/// Forwards every operation to a real backend and records the table requests. A test may replace
/// the answer of `select` (`selectAnswer`), make table operations fail (`failure`) and hand out
/// FakeRealtimeChannels instead of the real backend's (`fakeChannels`, refusing to subscribe with
/// `channelFailure` when set).
class FakeBackendClient final : public delivery::BackendClient
{
public:
    explicit FakeBackendClient(delivery::BackendClient &inner)
        : m_inner(inner)
    { }

    QCoro::Task<QJsonArray> select(delivery::SelectQuery query) override
    {
        selects.append(query);
        throwFailure();
        if (selectAnswer)
            co_return *selectAnswer;
        co_return co_await m_inner.select(std::move(query));
    }
    QCoro::Task<void> upsert(delivery::UpsertRequest request) override
    {
        upserts.append(request);
        throwFailure();
        co_await m_inner.upsert(std::move(request));
    }
    QCoro::Task<void> update(delivery::UpdateRequest request) override
    {
        updates.append(request);
        throwFailure();
        co_await m_inner.update(std::move(request));
    }
    QCoro::Task<QJsonValue> invokeFunction(QString name, QJsonObject body) override
    {
        co_return co_await m_inner.invokeFunction(std::move(name), std::move(body));
    }
    QCoro::Task<delivery::AuthSession> currentSession() override { co_return co_await m_inner.currentSession(); }
    QCoro::Task<QUrl> oauthSignInUrl(QString provider, QUrl redirectTo) override
    {
        co_return co_await m_inner.oauthSignInUrl(std::move(provider), std::move(redirectTo));
    }
    QCoro::Task<delivery::AuthSession> sessionFromCallback(QUrl callback) override
    {
        co_return co_await m_inner.sessionFromCallback(std::move(callback));
    }
    QCoro::Task<delivery::AuthSession> signInWithIdToken(QString provider, QString idToken, QString nonce) override
    {
        co_return co_await m_inner.signInWithIdToken(std::move(provider), std::move(idToken), std::move(nonce));
    }
    QCoro::Task<delivery::AuthSession> verifyOneTimeToken(QString email, QString token) override
    {
        co_return co_await m_inner.verifyOneTimeToken(std::move(email), std::move(token));
    }
    QCoro::Task<void> signOut() override { co_await m_inner.signOut(); }
    std::shared_ptr<delivery::RealtimeChannel> channel(QString name) override
    {
        if (!fakeChannels)
            return m_inner.channel(std::move(name));
        lastChannel = std::make_shared<FakeRealtimeChannel>(std::move(name));
        lastChannel->subscribeFailure = channelFailure;
        return lastChannel;
    }

    QList<delivery::SelectQuery> selects;
    QList<delivery::UpsertRequest> upserts;
    QList<delivery::UpdateRequest> updates;
    std::optional<QJsonArray> selectAnswer;
    std::optional<delivery::BackendError> failure;
    bool fakeChannels = false;
    std::optional<delivery::BackendError> channelFailure; ///< how the next fake channels refuse to subscribe
    std::shared_ptr<FakeRealtimeChannel> lastChannel;

private:
    void throwFailure() const
    {
        if (failure)
            throw *failure;
    }

    delivery::BackendClient &m_inner;
};

} // namespace lumack::test
