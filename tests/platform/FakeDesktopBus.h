#pragma once

#include "platform/linux/dbus/LogindInhibitor.h"

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QMutex>
#include <QObject>
#include <QProcess>
#include <QSemaphore>
#include <QThread>

#include <atomic>
#include <memory>
#include <vector>

namespace lumack::test {

/// A D-Bus daemon of this test process alone (dbus-daemon --session), ended with the object.
class PrivateBus
{
public:
    PrivateBus();
    ~PrivateBus();

    const QString &address() const { return m_address; }
    const QString &error() const { return m_error; }
    /// A new connection to the bus under the Qt connection name `name`.
    QDBusConnection connect(const QString &name) const;
    /// Waits until the bus has handled everything `connection` sent so far (match rules included).
    static void roundTrip(const QDBusConnection &connection);

private:
    QProcess m_daemon;
    QString m_address;
    QString m_error;
    std::vector<QString> m_names;
};

/// logind's manager object as the probes and system events use it. Its objects live on the peer
/// thread so that the code under test may make blocking calls from the main thread.
class FakeLogindManager : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

public:
    void setInhibitors(QList<platform::LogindInhibitor> inhibitors);
    /// A slow logind: from now on each ListInhibitors call waits, blocking the peer thread and so
    /// every fake service, until `answerOne` lets it through or `stopHolding` lets all through.
    void holdAnswers();
    void answerOne();
    void stopHolding();
    /// A logind slow to grant: from now on each Inhibit call waits (blocking the peer thread) until
    /// `grantInhibitors`, which lets every waiting and later call through.
    void holdInhibitorGrants();
    void grantInhibitors();
    /// Inhibit calls received so far, granted or not.
    int inhibitCalls() const { return m_inhibitCalls.load(); }
    /// ListInhibitors calls received so far, answered or not.
    int inhibitorListCalls() const { return m_listCalls.load(); }
    /// Delay inhibitors for "sleep" handed out whose descriptor the client still holds open.
    int heldSleepDelayInhibitors() const;
    int sleepDelayInhibitorsTaken() const;

public Q_SLOTS:
    QDBusUnixFileDescriptor Inhibit(const QString &what, const QString &who, const QString &why, const QString &mode);
    QList<platform::LogindInhibitor> ListInhibitors();
    QDBusObjectPath GetSessionByPID(uint pid);

private:
    mutable QMutex m_mutex;
    QList<platform::LogindInhibitor> m_inhibitors;
    std::atomic<bool> m_holding = false;
    QSemaphore m_passes;
    std::atomic<int> m_listCalls = 0;
    std::atomic<bool> m_grantsHeld = false;
    QSemaphore m_grants;
    std::atomic<int> m_inhibitCalls = 0;
    std::vector<int> m_sleepDelayReadEnds;
};

class FakeLogindSession : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Session")
    Q_PROPERTY(bool Active READ active)
    Q_PROPERTY(bool LockedHint READ lockedHint)

public:
    bool active() const { return m_active; }
    bool lockedHint() const { return m_locked; }

    std::atomic<bool> m_active = true;
    std::atomic<bool> m_locked = false;
};

class FakeGnomeInhibitor : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.gnome.SessionManager.Inhibitor")

public:
    FakeGnomeInhibitor(QString appId, uint flags)
        : m_appId(std::move(appId))
        , m_flags(flags)
    { }

public Q_SLOTS:
    QString GetAppId() { return m_appId; }
    uint GetFlags() { return m_flags; }

private:
    QString m_appId;
    uint m_flags;
};

class FakeGnomeSessionManager : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.gnome.SessionManager")

public:
    QList<QDBusObjectPath> paths;

public Q_SLOTS:
    QList<QDBusObjectPath> GetInhibitors() { return paths; }
};

/// The desktop's services on a private bus: logind (manager and one session), and on demand the
/// GNOME session manager, the screensavers and timedated. Signals are sent as those services would.
class FakeDesktopBus
{
public:
    static inline const QString kSessionPath = QStringLiteral("/org/freedesktop/login1/session/c1");

    explicit FakeDesktopBus(const PrivateBus &bus);
    ~FakeDesktopBus();

    FakeLogindManager &logind() { return *m_logind; }
    /// Publishes org.gnome.SessionManager with these (app id, flags) inhibitors.
    void publishGnomeSession(const std::vector<std::pair<QString, uint>> &inhibitors);
    /// Claims the screensaver and timedated names so that their signals are attributed to them.
    void claimSignalServices();

    void prepareForSleep(bool start);
    void setSession(bool active, bool locked);
    void screenSaverActiveChanged(const QString &service, bool active);
    void timezoneChanged(const QString &zone);

private:
    void send(const QString &path, const QString &interface, const QString &name, const QVariantList &arguments);
    template<typename T> T *adopt(std::unique_ptr<T> object);

    static inline int s_instances = 0;
    QDBusConnection m_connection;
    QThread m_thread;
    std::vector<std::unique_ptr<QObject>> m_objects;
    FakeLogindManager *m_logind = nullptr;
    FakeLogindSession *m_session = nullptr;
};

} // namespace lumack::test
