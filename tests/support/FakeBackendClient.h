#pragma once

#include "backend/BackendClient.h"
#include "backend/BackendError.h"

#include <QList>

#include <memory>
#include <optional>

namespace lumack::test {

/// A realtime channel the test drives: it records the registrations and the (un)subscriptions and
/// emits the changes the test pushes, on the calling thread.
class FakeRealtimeChannel final : public backend::RealtimeChannel
{
public:
    struct Registration
    {
        backend::RealtimeChange::Type type;
        QString schema;
        QString table;
        std::optional<backend::RowFilter> filter;
    };

    explicit FakeRealtimeChannel(QString name)
        : m_name(std::move(name))
    { }

    QString name() const override { return m_name; }
    void listen(backend::RealtimeChange::Type type, const QString &schema, const QString &table,
        std::optional<backend::RowFilter> filter) override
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

    void push(const backend::RealtimeChange &change) { Q_EMIT changeReceived(change); }

    QList<Registration> registrations;
    int subscribeCalls = 0;
    int unsubscribeCalls = 0;
    std::optional<backend::BackendError> subscribeFailure;

private:
    QString m_name;
};

/// Forwards every operation to a real backend and records the table requests. A test may replace
/// the answer of `select` (`selectAnswer`), make table operations fail (`failure`) and hand out
/// FakeRealtimeChannels instead of the real backend's (`fakeChannels`, refusing to subscribe with
/// `channelFailure` when set).
class FakeBackendClient final : public backend::BackendClient
{
public:
    explicit FakeBackendClient(backend::BackendClient &inner)
        : m_inner(inner)
    { }

    QCoro::Task<QJsonArray> select(backend::SelectQuery query) override
    {
        selects.append(query);
        throwFailure();
        if (selectAnswer)
            co_return *selectAnswer;
        co_return co_await m_inner.select(std::move(query));
    }
    QCoro::Task<void> upsert(backend::UpsertRequest request) override
    {
        upserts.append(request);
        throwFailure();
        co_await m_inner.upsert(std::move(request));
    }
    QCoro::Task<void> update(backend::UpdateRequest request) override
    {
        updates.append(request);
        throwFailure();
        co_await m_inner.update(std::move(request));
    }
    QCoro::Task<QJsonValue> invokeFunction(QString name, QJsonObject body) override
    {
        co_return co_await m_inner.invokeFunction(std::move(name), std::move(body));
    }
    QCoro::Task<backend::AuthSession> currentSession() override { co_return co_await m_inner.currentSession(); }
    QCoro::Task<backend::AuthSession> storedSession() override { co_return co_await m_inner.storedSession(); }
    void setSessionEndedListener(std::function<void()> listener) override
    {
        m_inner.setSessionEndedListener(std::move(listener));
    }
    QCoro::Task<QUrl> oauthSignInUrl(QString provider, QUrl redirectTo) override
    {
        co_return co_await m_inner.oauthSignInUrl(std::move(provider), std::move(redirectTo));
    }
    QCoro::Task<backend::AuthSession> sessionFromCallback(QUrl callback) override
    {
        co_return co_await m_inner.sessionFromCallback(std::move(callback));
    }
    QCoro::Task<backend::AuthSession> signInWithIdToken(QString provider, QString idToken, QString nonce) override
    {
        co_return co_await m_inner.signInWithIdToken(std::move(provider), std::move(idToken), std::move(nonce));
    }
    QCoro::Task<backend::OneTimeTokenOutcome> verifyOneTimeToken(QString email, QString token) override
    {
        co_return co_await m_inner.verifyOneTimeToken(std::move(email), std::move(token));
    }
    QCoro::Task<void> signOut() override { co_await m_inner.signOut(); }
    QCoro::Task<void> forgetStoredSession() override { co_await m_inner.forgetStoredSession(); }
    std::shared_ptr<backend::RealtimeChannel> channel(QString name) override
    {
        if (!fakeChannels)
            return m_inner.channel(std::move(name));
        lastChannel = std::make_shared<FakeRealtimeChannel>(std::move(name));
        lastChannel->subscribeFailure = channelFailure;
        return lastChannel;
    }

    QList<backend::SelectQuery> selects;
    QList<backend::UpsertRequest> upserts;
    QList<backend::UpdateRequest> updates;
    std::optional<QJsonArray> selectAnswer;
    std::optional<backend::BackendError> failure;
    bool fakeChannels = false;
    std::optional<backend::BackendError> channelFailure; ///< how the next fake channels refuse to subscribe
    std::shared_ptr<FakeRealtimeChannel> lastChannel;

private:
    void throwFailure() const
    {
        if (failure)
            throw *failure;
    }

    backend::BackendClient &m_inner;
};

} // namespace lumack::test
