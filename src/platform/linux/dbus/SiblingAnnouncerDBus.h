#pragma once

#include "platform/InstanceAnnouncements.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QList>
#include <QString>

#include <sys/types.h>
#include <unistd.h>

namespace lumack::platform {

/// Where the launches of one application are announced on the session bus, all derived from its
/// reverse-DNS identifier X: the broadcast signal X.SiblingLaunched(s pid) from the object
/// "/X/SiblingLaunched" (dots as slashes), and the bus name "X.Instances" on which every running
/// instance waits in the daemon's queue of owners, so that the daemon can list them.
struct SiblingAnnouncementAddress
{
    QString path;
    QString interface;
    QString instancesName;

    static SiblingAnnouncementAddress forApplication(const QString &reverseDnsId);
};

/// The single-instance rule over the session bus.
///
/// Running instances are found through the bus daemon, not by scanning processes: each instance
/// queues for its application's `instancesName`, and the daemon lists the queue's connections
/// together with the process id and OS user it checked itself. So only running instances that
/// take part are found, never a stale pid file or an unrelated program of the same file name;
/// a sibling is found when it follows the same rule with its own identifier.
///
/// An announcement counts only when the bus says its sender runs as `allowedUid`; its argument is
/// the sender's pid as decimal text, and an announcement carrying this process's pid (its own
/// post coming back) or no text is ignored. The polite terminate request is SIGTERM (see
/// `askToTerminate`).
///
/// Main thread only; the bus must be the one the other instances use (the session bus).
class SiblingAnnouncerDBus final : public InstanceAnnouncements
{
    Q_OBJECT
public:
    /// `allowedUid` is this process's user unless a test says otherwise.
    SiblingAnnouncerDBus(QDBusConnection bus, QString applicationId, QString siblingId, uid_t allowedUid = ::getuid(),
        QObject *parent = nullptr);
    ~SiblingAnnouncerDBus() override;

    void announceLaunch() override;
    bool olderInstancesRunning() const override;

    /// Sends SIGTERM to `pid`, which the bus reported earlier as the process of its connection
    /// `connection`, only while that still holds: a pidfd is opened first, then the bus is asked
    /// again for the connection's pid, and the signal goes through the pidfd only when the answer is
    /// still `pid` and the process runs as `allowedUid`. So a pid freed by the instance and reused by
    /// another process in between is never hit (once the pidfd is open, the pid cannot be reused).
    /// True when the signal was sent.
    static bool askToTerminate(const QDBusConnection &bus, const QString &connection, qint64 pid, uid_t allowedUid);

private Q_SLOTS:
    void onAnnouncement(const QDBusMessage &message);

private:
    bool listen();
    struct Instance
    {
        QString connection; ///< its unique name on the bus
        qint64 pid = 0;
    };
    /// The other instances queued for `address`, run by `m_allowedUid`, one per process.
    QList<Instance> otherInstances(const SiblingAnnouncementAddress &address) const;
    void post(const SiblingAnnouncementAddress &address) const;

    QDBusConnection m_bus;
    QString m_applicationId;
    QString m_siblingId;
    uid_t m_allowedUid;
    QString m_ownPid;
    bool m_listening = false;
};

} // namespace lumack::platform
