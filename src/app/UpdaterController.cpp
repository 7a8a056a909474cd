#include "app/UpdaterController.h"

#include "app/UpdateFeed.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSettings>

namespace lumack::app {

namespace {

constexpr char kClassName[] = "UpdaterController";

/// A feed lists releases, not the releases themselves; anything larger is not a feed.
constexpr qint64 kMaxFeedBytes = 2 * 1024 * 1024;

/// The feed as it may appear in a message: without user information or query, which could carry
/// an access token.
QString shownUrl(const QUrl &url)
{
    return url.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
}

} // namespace

UpdaterController::UpdaterController(Options options, QNetworkAccessManager &network, QObject *parent)
    : QObject(parent)
    , m_options(std::move(options))
    , m_network(network)
    , m_failureLine(lcApp(), kClassName)
{
    if (m_options.feedUrl.isEmpty())
        return;
    if (!isSafeWebUrl(m_options.feedUrl)) {
        logging::warning(lcApp(), kClassName,
            QStringLiteral("The update feed \"%1\" is neither https nor http to this machine; no update checks")
                .arg(shownUrl(m_options.feedUrl)));
        return;
    }
    m_deadline.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this, [this] {
        m_abandonReason = QStringLiteral("The update feed %1 did not answer within %2 s")
                              .arg(shownUrl(m_options.feedUrl),
                                  QString::number(std::chrono::duration<double>(m_options.timeout).count()));
        m_reply->abort();
    });
    // A zero interval would check without pause; it means no periodic checks.
    if (m_options.interval.count() > 0) {
        connect(&m_schedule, &QTimer::timeout, this, &UpdaterController::startCheck);
        m_schedule.start(m_options.interval);
    }
    QTimer::singleShot(0, this, &UpdaterController::startCheck);
}

UpdaterController::~UpdaterController()
{
    // The reply belongs to the network manager, which outlives this object: cut it loose first so
    // that its abort reaches nothing of this object.
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
        m_reply->deleteLater();
    }
}

void UpdaterController::checkForUpdates()
{
    if (m_canCheckForUpdates)
        startCheck();
}

void UpdaterController::startCheck()
{
    if (m_reply)
        return;
    QNetworkRequest request(m_options.feedUrl);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    request.setRawHeader("Accept", "application/rss+xml, application/xml;q=0.9, */*;q=0.1");
    m_abandonReason.clear();
    m_reply = m_network.get(request);
    connect(m_reply, &QNetworkReply::redirected, this, &UpdaterController::followRedirect);
    connect(m_reply, &QNetworkReply::downloadProgress, this, [this](qint64 received, qint64) {
        if (received > kMaxFeedBytes && m_abandonReason.isEmpty()) {
            m_abandonReason = QStringLiteral("The update feed %1 is larger than %2 bytes")
                                  .arg(shownUrl(m_options.feedUrl), QString::number(kMaxFeedBytes));
            m_reply->abort();
        }
    });
    connect(m_reply, &QNetworkReply::finished, this, &UpdaterController::finishCheck);
    m_deadline.start(m_options.timeout);
    setCanCheckForUpdates(false);
}

void UpdaterController::followRedirect(const QUrl &target)
{
    // The feed decides what is offered, so it is read only from where the configured one may be.
    if (isSafeWebUrl(target)) {
        Q_EMIT m_reply->redirectAllowed();
        return;
    }
    m_abandonReason = QStringLiteral("The update feed %1 redirects to \"%2\", which is neither https nor http to "
                                     "this machine")
                          .arg(shownUrl(m_options.feedUrl), shownUrl(target));
    m_reply->abort();
}

QString UpdaterController::failureOf(QNetworkReply &reply) const
{
    if (!m_abandonReason.isEmpty())
        return m_abandonReason;
    const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        return QStringLiteral("The update feed %1 could not be reached: %2")
            .arg(shownUrl(m_options.feedUrl), reply.errorString());
    if (status.toInt() < 200 || status.toInt() > 299)
        return QStringLiteral("The update feed %1 answered HTTP %2 %3")
            .arg(shownUrl(m_options.feedUrl), QString::number(status.toInt()),
                reply.attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString())
            .trimmed();
    // A body that broke off is no feed, even when it happens to parse.
    if (reply.error() != QNetworkReply::NoError)
        return QStringLiteral("The update feed %1 could not be read: %2")
            .arg(shownUrl(m_options.feedUrl), reply.errorString());
    return {};
}

void UpdaterController::finishCheck()
{
    m_deadline.stop();
    QNetworkReply *reply = m_reply;
    m_reply = nullptr;
    reply->deleteLater();

    QString problem = failureOf(*reply);
    std::optional<UpdateOffer> offer;
    if (problem.isEmpty()) {
        const UpdateFeedReading reading = readUpdateFeed(reply->readAll());
        problem = reading.problem;
        for (const QString &remark : reading.remarks)
            logging::warning(lcApp(), kClassName, remark);
        const QString current
            = m_options.currentVersion.isEmpty() ? m_options.currentShortVersion : m_options.currentVersion;
        const std::optional<QList<quint64>> currentNumbers = versionNumbers(current);
        if (problem.isEmpty() && !currentNumbers)
            problem = QStringLiteral("This build's version \"%1\" is not dot-separated numbers, so no release can be "
                                     "compared with it")
                          .arg(current);
        if (problem.isEmpty() && reading.newest
            && compareVersions(*versionNumbers(reading.newest->version), *currentNumbers) > 0)
            offer = reading.newest;
    }

    if (problem.isEmpty()) {
        m_failureLine.reset();
        m_offer = offer;
        if (offer)
            logging::info(lcApp(), kClassName,
                QStringLiteral("Version %1 is available: %2").arg(offer->shortVersion, offer->downloadUrl.toString()));
    } else {
        m_failureLine.report(problem);
    }
    setCanCheckForUpdates(true);
    Q_EMIT checkFinished(offer, problem);
}

void UpdaterController::setCanCheckForUpdates(bool canCheck)
{
    if (m_canCheckForUpdates == canCheck)
        return;
    m_canCheckForUpdates = canCheck;
    Q_EMIT canCheckForUpdatesChanged(canCheck);
}

UpdaterController::Options updaterOptions(const QSettings &settings)
{
    UpdaterController::Options options;
    options.feedUrl = QUrl(settings.value(kUpdateFeedUrlSetting).toString().trimmed(), QUrl::StrictMode);
    options.currentShortVersion = QCoreApplication::applicationVersion();
    options.currentVersion = QCoreApplication::applicationVersion();
    return options;
}

} // namespace lumack::app
