#include "shell/UpdaterController.h"

#include "backend/EndpointUrl.h"
#include "shell/UpdateFeed.h"

#include <QCoreApplication>
#include <QSettings>

namespace lumack::shell {

namespace {

constexpr char kClassName[] = "UpdaterController";

/// A feed lists releases, not the releases themselves; anything larger is not a feed.
constexpr qint64 kMaxFeedBytes = 2 * 1024 * 1024;

} // namespace

UpdaterController::UpdaterController(Options options, FeedDownloader &downloader, QObject *parent)
    : QObject(parent)
    , m_options(std::move(options))
    , m_downloader(downloader)
    , m_failureLine(lcApp(), kClassName)
{
    if (m_options.feedUrl.isEmpty())
        return;
    if (!isSafeWebUrl(m_options.feedUrl)) {
        logging::warning(lcApp(), kClassName,
            QStringLiteral("The update feed \"%1\" is neither https nor http to this machine; no update checks")
                .arg(backend::shownUrl(m_options.feedUrl)));
        return;
    }
    m_deadline.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this, [this] {
        m_download.reset();
        endCheck(std::nullopt,
            QStringLiteral("The update feed %1 did not answer within %2 s")
                .arg(backend::shownUrl(m_options.feedUrl),
                    QString::number(std::chrono::duration<double>(m_options.timeout).count())));
    });
    // A zero interval would check without pause; it means no periodic checks.
    if (m_options.interval.count() > 0) {
        connect(&m_schedule, &QTimer::timeout, this, &UpdaterController::startCheck);
        m_schedule.start(m_options.interval);
    }
    QTimer::singleShot(0, this, &UpdaterController::startCheck);
}

UpdaterController::~UpdaterController() = default;

void UpdaterController::checkForUpdates()
{
    if (m_canCheckForUpdates)
        startCheck();
}

void UpdaterController::startCheck()
{
    if (m_download)
        return;
    // The feed decides what is offered, so it is read only from where the configured one may be.
    m_download = m_downloader.get(FeedRequest { m_options.feedUrl, kMaxFeedBytes, &isSafeWebUrl });
    connect(m_download.get(), &FeedDownload::finished, this, &UpdaterController::finishCheck);
    m_deadline.start(m_options.timeout);
    setCanCheckForUpdates(false);
}

QString UpdaterController::failureOf(const FeedResponse &response) const
{
    const QString feed = backend::shownUrl(m_options.feedUrl);
    switch (response.failure) {
    case FeedResponse::Failure::None:
        break;
    case FeedResponse::Failure::Unreachable:
        return QStringLiteral("The update feed %1 could not be reached: %2").arg(feed, response.detail);
    case FeedResponse::Failure::HttpStatus:
        return QStringLiteral("The update feed %1 answered HTTP %2 %3")
            .arg(feed, QString::number(response.httpStatus), response.reasonPhrase)
            .trimmed();
    case FeedResponse::Failure::BrokenOff:
        return QStringLiteral("The update feed %1 could not be read: %2").arg(feed, response.detail);
    case FeedResponse::Failure::TooLarge:
        return QStringLiteral("The update feed %1 is larger than %2 bytes").arg(feed, QString::number(kMaxFeedBytes));
    case FeedResponse::Failure::RefusedRedirect:
        return QStringLiteral("The update feed %1 redirects to \"%2\", which is neither https nor http to "
                              "this machine")
            .arg(feed, backend::shownUrl(response.redirectTarget));
    case FeedResponse::Failure::RedirectLoop:
        return QStringLiteral("The update feed %1 redirects in a loop").arg(feed);
    }
    return {};
}

void UpdaterController::finishCheck(const FeedResponse &response)
{
    m_deadline.stop();
    // The download is still emitting: it goes on a later turn.
    m_download.release()->deleteLater();

    QString problem = failureOf(response);
    std::optional<UpdateOffer> offer;
    if (problem.isEmpty()) {
        const UpdateFeedReading reading = readUpdateFeed(response.body);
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

    endCheck(offer, problem);
}

void UpdaterController::endCheck(const std::optional<UpdateOffer> &offer, const QString &problem)
{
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

} // namespace lumack::shell
