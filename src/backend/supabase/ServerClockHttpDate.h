#pragma once

#include "backend/ServerClock.h"
#include "signals/WallClock.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>

class QNetworkAccessManager;

namespace lumack::backend {

/// Measures the backend's clock from the Date header of a HEAD request to the project's REST root.
///
/// Lives on the main thread; `sync` interleaves with other calls only while its request is in
/// flight. Two overlapping `sync` calls each write their own result, the later finisher winning.
class ServerClockHttpDate final : public QObject, public ServerClock
{
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kProbeTimeout { 10'000 };

    /// Probes "<projectUrl>/rest/v1/" with `anonKey` as `apikey` through `network` (not owned; must
    /// outlive the clock), reading the local time from `wallClock`.
    ServerClockHttpDate(const QUrl &projectUrl, QString anonKey, QNetworkAccessManager &network,
        signals::WallClock wallClock = signals::systemWallClock, std::chrono::milliseconds timeout = kProbeTimeout,
        QObject *parent = nullptr);

    double offset() const override { return m_offset; }
    /// The local time at which the last successful measurement finished.
    std::optional<signals::Instant> lastSync() const override { return m_lastSync; }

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
    signals::WallClock m_wallClock;
    std::chrono::milliseconds m_timeout { kProbeTimeout };
    double m_offset = 0.0;
    std::optional<signals::Instant> m_lastSync;
};

} // namespace lumack::backend
