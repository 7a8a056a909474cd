#include "delivery/MacServerClock.h"

#include "delivery/HttpDate.h"
#include "delivery/SharedNetwork.h"

#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QPointer>

namespace lumack::delivery {

signals::Instant MacServerClock::systemWallClock()
{
    return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
}

MacServerClock::MacServerClock(QObject *parent)
    : QObject(parent)
    , m_wallClock(&MacServerClock::systemWallClock)
{ }

MacServerClock::MacServerClock(const QUrl &projectUrl, QString anonKey, QNetworkAccessManager &network, WallClock wallClock,
    std::chrono::milliseconds timeout, QObject *parent)
    : QObject(parent)
    , m_anonKey(std::move(anonKey))
    , m_network(&network)
    , m_wallClock(std::move(wallClock))
    , m_timeout(timeout)
{
    if (!projectUrl.isEmpty())
        m_probeUrl = projectEndpoint(projectUrl, QStringLiteral("/rest/v1/"));
}

signals::Instant MacServerClock::serverTime(signals::Instant local) const
{
    return signals::addSeconds(local, m_offset);
}

void MacServerClock::startSync()
{
    // A task that is not awaited runs on by itself; `sync` never throws and guards its own lifetime.
    QCoro::Task<void> task = sync();
    Q_UNUSED(task);
}

QCoro::Task<void> MacServerClock::sync()
{
    const bool probes = m_network && m_probeUrl.isValid() && !m_probeUrl.host().isEmpty()
        && (m_probeUrl.scheme() == u"https" || m_probeUrl.scheme() == u"http");
    if (!probes)
        co_return;
    QNetworkRequest request(m_probeUrl);
    request.setRawHeader("apikey", m_anonKey.toUtf8());
    request.setTransferTimeout(static_cast<int>(m_timeout.count()));

    const QPointer<MacServerClock> self(this);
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

} // namespace lumack::delivery
