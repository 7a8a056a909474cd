#pragma once

#include "LoopbackHttpServer.h"

#include <QJsonObject>
#include <QObject>
#include <QRandomGenerator>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>

namespace lumack::test {

class FakeSupabase;

/// Faults drawn at random for the requests a FakeSupabase serves, for soaking a client in a
/// misbehaving world: a share of requests refused with 500, 502 or 503 (some with `Retry-After`)
/// before anything is written, a share whose write lands but whose answer is cut off mid-reply
/// by a connection reset, a share whose write lands but whose answer comes only after the
/// client's timeout, latency added to every answer, bursts of 401 "JWT expired" for table
/// requests, and the realtime sockets dropped at a fixed period. All shares start at zero.
///
/// Also answers the admin endpoints of the fake, which no fault touches and which need no key:
/// `GET /fake-admin/faults` (the settings and the counts of faults injected so far), `POST
/// /fake-admin/faults` with a JSON object of settings to change (the keys of `Settings`
/// spelled as in `settingsJson`), `GET /fake-admin/rows/<table>` (every row of a table) and
/// `GET /fake-admin/audit` (see `audit`).
/// Main thread only; lives beside the FakeSupabase it is attached to.
class FakeFaults final : public QObject
{
    Q_OBJECT
public:
    struct Settings
    {
        double errorShare = 0; ///< of requests: 500, 502 or 503 instead of the answer
        double retryAfterShare = 0.5; ///< of those errors: with "Retry-After: 1"
        double resetShare = 0; ///< of requests: handled, then the answer cut off by a reset
        double lateShare = 0; ///< of requests: handled, then answered after `lateDelay`
        std::chrono::milliseconds lateDelay { 35'000 }; ///< beyond the client's request timeout
        std::chrono::milliseconds latency { 0 }; ///< added to every answer
        double jwtExpiredShare = 0; ///< of table requests: start a burst of 401 "JWT expired"
        int jwtExpiredBurst = 3; ///< table requests refused in one burst
        std::chrono::milliseconds realtimeDropPeriod { 0 }; ///< > 0: realtime sockets dropped this often
        /// false: requests of the auth server (/auth/v1/…) get only the latency. A refresh whose
        /// answer is lost ends the session when its token is sent again, as on the hosted project.
        bool faultAuth = true;
    };

    struct Counts
    {
        qint64 requests = 0; ///< requests that could take a fault
        qint64 errors = 0;
        qint64 errorsWithRetryAfter = 0;
        qint64 resets = 0;
        qint64 late = 0;
        qint64 jwtExpired = 0;
        qint64 realtimeDrops = 0;
    };

    /// `seed` makes the draws repeatable.
    explicit FakeFaults(FakeSupabase &fake, quint32 seed = 1, QObject *parent = nullptr);

    void setSettings(const Settings &settings);
    const Settings &settings() const { return m_settings; }
    const Counts &counts() const { return m_counts; }

    /// The settings as JSON, and the settings with those keys of `json` applied; an unknown key or
    /// a value out of range (a share outside 0..1, a negative time or burst) gives nothing.
    static QJsonObject settingsJson(const Settings &settings);
    static std::optional<Settings> applied(Settings settings, const QJsonObject &json, QString *error);

    /// What the tables hold against what clients sent, for computer_sessions and timeline_events:
    /// per table the client ids in any write request received (faulted or not: "sent"), the rows,
    /// the sent ids without a row ("missing"), the rows other than the version of them in the last
    /// write received ("stale": the last write was lost, or an older one overwrote it; the column
    /// compared is the end), and the pairs of rows of one device (sessions) or of one source and
    /// category (events) whose time spans overlap ("overlaps": one stretch of time counted twice;
    /// spans that only touch do not).
    QJsonObject audit() const;

    /// What to do with `request` instead of `answer` (which handles it as usual and is called at
    /// most once); nothing when no fault applies and it is no admin request.
    std::optional<HttpAction> intercept(const HttpRequest &request, const std::function<HttpResponse()> &answer);

private:
    HttpResponse admin(const HttpRequest &request);
    bool draw(double share);

    FakeSupabase &m_fake;
    QRandomGenerator m_random;
    Settings m_settings;
    Counts m_counts;
    int m_jwtExpiredLeft = 0;
    QTimer m_realtimeDrops;
};

} // namespace lumack::test
