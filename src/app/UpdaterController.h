#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace lumack::app {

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
/// running. An empty feed address means no checks at all (the flag stays false).
///
/// Main thread; `network` must outlive it.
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
    };

    /// Starts the updater: the first check runs on the next turn of the event loop.
    UpdaterController(Options options, QNetworkAccessManager &network, QObject *parent = nullptr);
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
    void checkFinished(const std::optional<lumack::app::UpdateOffer> &offer, const QString &problem);

private:
    // Implementation's choice.
    Options m_options;
    QNetworkAccessManager &m_network;
    bool m_canCheckForUpdates = false;
    std::optional<UpdateOffer> m_offer;
};

} // namespace lumack::app
