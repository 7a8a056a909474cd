#include "backend/supabase/ServerClockHttpDate.h"

#include "backend/EndpointUrl.h"
#include "backend/supabase/HttpDate.h"
#include "backend/supabase/SharedNetwork.h"
#include "signals/Logging.h"
#include "signals/Tasks.h"

#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QPointer>

namespace lumack::backend {

ServerClockHttpDate::ServerClockHttpDate(const QUrl &projectUrl, QString anonKey, QNetworkAccessManager &network,
    signals::WallClock wallClock, std::chrono::milliseconds timeout, QObject *parent)
    : QObject(parent)
    , m_anonKey(std::move(anonKey))
    , m_network(&network)
    , m_wallClock(std::move(wallClock))
    , m_timeout(timeout)
{
    if (!projectUrl.isEmpty())
        m_probeUrl = endpointUrl(projectUrl, QStringLiteral("/rest/v1/"));
}

void ServerClockHttpDate::startSync()
{
    // `sync` guards its own lifetime.
    tasks::startDetached(sync(), lcBackend(), "ServerClockHttpDate");
}

QCoro::Task<void> ServerClockHttpDate::sync()
{
    const bool probes = m_network && m_probeUrl.isValid() && !m_probeUrl.host().isEmpty()
        && (m_probeUrl.scheme() == u"https" || m_probeUrl.scheme() == u"http");
    if (!probes)
        co_return;
    QNetworkRequest request(m_probeUrl);
    request.setRawHeader("apikey", m_anonKey.toUtf8());
    request.setTransferTimeout(static_cast<int>(m_timeout.count()));

    const QPointer<ServerClockHttpDate> self(this);
    const signals::Instant sentAt = m_wallClock();
    const OwnedReply reply(m_network->head(request));
    co_await reply.get();
    if (!self || !reply.get() || !reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
        co_return;
    const std::optional<signals::Instant> serverDate = parseHttpDate(QString::fromLatin1(reply->rawHeader("Date")));
    if (!serverDate)
        co_return;
    const signals::Instant answeredAt = m_wallClock();
    const signals::Instant midpoint = sentAt + (answeredAt - sentAt) / 2;
    m_offset = signals::secondsBetween(*serverDate, midpoint);
    m_lastSync = answeredAt;
}

} // namespace lumack::backend
