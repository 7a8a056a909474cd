#pragma once

#include "signals/EnginePorts.h"
#include "signals/Instant.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>

class QNetworkAccessManager;

namespace lumack::delivery {

/// The difference between the backend's clock and this machine's wall clock, measured from the
/// Date header of a HEAD request to the project's REST root, and applied to every instant the
/// application sends to the backend.
///
/// Lives on the main thread; `sync` interleaves with other calls only while its request is in
/// flight, and `offset` and `lastSync` change together after that, so a reader never sees half of
/// an update. Two overlapping `sync` calls each write their own result, the later finisher winning.
class MacServerClock final : public QObject, public signals::ServerClockSync
{
    Q_OBJECT
public:
    using WallClock = std::function<signals::Instant()>;
    static constexpr std::chrono::milliseconds kProbeTimeout { 10'000 };

    /// The system's wall clock.
    static signals::Instant systemWallClock();

    /// A clock for the embedded local backend: it never probes and its offset stays 0.
    explicit MacServerClock(QObject *parent = nullptr);
    /// Probes "<projectUrl>/rest/v1/" with `anonKey` as `apikey` through `network` (not owned; must
    /// outlive the clock), reading the local time from `wallClock`.
    MacServerClock(const QUrl &projectUrl, QString anonKey, QNetworkAccessManager &network,
        WallClock wallClock = &MacServerClock::systemWallClock, std::chrono::milliseconds timeout = kProbeTimeout,
        QObject *parent = nullptr);

    /// Server time minus local time, in seconds; 0 until the first successful measurement.
    double offset() const { return m_offset; }
    /// The local time at which the last successful measurement finished.
    std::optional<signals::Instant> lastSync() const override { return m_lastSync; }
    /// `local` shifted by the current offset.
    signals::Instant serverTime(signals::Instant local) const;

    /// Measures once. Any answer with a parseable Date header counts, whatever its status; every
    /// failure (no answer within the timeout, no or unparseable Date) is silent and changes
    /// nothing. The server's date is taken as stamped halfway through the round trip. Never throws.
    QCoro::Task<void> sync();
    /// `sync` in a task of its own; returns at once.
    void startSync() override;

private:
    QUrl m_probeUrl;
    QString m_anonKey;
    QNetworkAccessManager *m_network = nullptr;
    WallClock m_wallClock;
    std::chrono::milliseconds m_timeout { kProbeTimeout };
    double m_offset = 0.0;
    std::optional<signals::Instant> m_lastSync;
};

} // namespace lumack::delivery
