#pragma once

#include "shell/FeedDownloader.h"
#include "signals/Logging.h"

#include <QDateTime>
#include <QLatin1StringView>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>

class QSettings;

namespace lumack::shell {

/// A newer release found in the update feed. Nothing of it is ever run: the person installs it
/// through the system's packages or by following `downloadUrl`.
struct UpdateOffer
{
    /// The build number the feed gives (compared with this build's).
    QString version;
    /// The version people read, "X.Y.Z".
    QString shortVersion;
    QUrl downloadUrl;
    /// The release notes as the feed gives them (plain text or HTML), or a link to them.
    QString releaseNotes;
    QUrl releaseNotesUrl;
};

/// Checks an update feed (RSS with one item per release) at start and every 24 hours, and on demand.
/// `canCheckForUpdates` is true exactly while a check may start: a feed is configured and no check is
/// running. An empty feed address means no checks at all (the flag stays false); so does one that is
/// neither https nor http to this machine (said once in the log), since the feed decides what is
/// offered. A check that fails (unreachable, timed out, HTTP error, malformed feed) ends with a
/// problem and leaves `offer()` as it was; a lasting failure is logged once until a check succeeds.
///
/// Main thread; `downloader` must outlive it.
class UpdaterController final : public QObject
{
    Q_OBJECT
public:
    struct Options
    {
        /// The feed; empty: never check.
        QUrl feedUrl;
        /// This build, as "X.Y.Z" and as the build number the feed's `version` is compared with.
        QString currentShortVersion;
        QString currentVersion;
        std::chrono::milliseconds interval { std::chrono::hours(24) };
        /// How long one check may take, from the request to the last byte of the feed; a feed
        /// that is slower counts as unreachable, so a hung server cannot hold off later checks.
        std::chrono::milliseconds timeout { std::chrono::seconds(30) };
    };

    /// Starts the updater: the first check runs on the next turn of the event loop.
    UpdaterController(Options options, FeedDownloader &downloader, QObject *parent = nullptr);
    ~UpdaterController() override;

    bool canCheckForUpdates() const { return m_canCheckForUpdates; }
    /// The newest release found by the last successful check, when it is newer than this build.
    const std::optional<UpdateOffer> &offer() const { return m_offer; }

public Q_SLOTS:
    /// Starts a check when one may start; otherwise does nothing.
    void checkForUpdates();

Q_SIGNALS:
    void canCheckForUpdatesChanged(bool canCheck);
    /// A check ended. `offer` is set when a newer release was found; `problem` says why the check
    /// failed (unreachable feed, malformed feed), empty otherwise.
    void checkFinished(const std::optional<lumack::shell::UpdateOffer> &offer, const QString &problem);

private:
    /// The scheduled checks (the first one and every `interval`): they need no permission from the
    /// flag, only that no check is running.
    void startCheck();
    void finishCheck(const FeedResponse &response);
    void endCheck(const std::optional<UpdateOffer> &offer, const QString &problem);
    QString failureOf(const FeedResponse &response) const;
    void setCanCheckForUpdates(bool canCheck);

    Options m_options;
    FeedDownloader &m_downloader;
    bool m_canCheckForUpdates = false;
    std::optional<UpdateOffer> m_offer;
    QTimer m_schedule;
    QTimer m_deadline;
    /// The running check's download; none between checks.
    std::unique_ptr<FeedDownload> m_download;
    logging::OnceLine m_failureLine;
};

/// The setting that holds the feed address; empty or absent: no checks.
inline constexpr QLatin1StringView kUpdateFeedUrlSetting { "updates/feedUrl" };

/// The options for this build: the feed from `settings`, this build's version from
/// `QCoreApplication::applicationVersion()` (as both the readable version and the number compared
/// with the feed's; the build has no separate build number).
UpdaterController::Options updaterOptions(const QSettings &settings);

} // namespace lumack::shell
