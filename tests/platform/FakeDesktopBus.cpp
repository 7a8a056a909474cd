#include "FakeDesktopBus.h"

#include "ChildProcess.h"

#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>

#include <poll.h>
#include <unistd.h>

namespace lumack::test {

PrivateBus::PrivateBus()
{
    m_address = QString::fromUtf8(startAndReadFirstLine(m_daemon, QStringLiteral("dbus-daemon"),
        { QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
            QStringLiteral("--print-address=1") },
        &m_error));
}

PrivateBus::~PrivateBus()
{
    for (const QString &name : m_names)
        QDBusConnection::disconnectFromBus(name);
    endProcess(m_daemon);
}

QDBusConnection PrivateBus::connect(const QString &name) const
{
    const_cast<std::vector<QString> &>(m_names).push_back(name);
    return QDBusConnection::connectToBus(m_address, name);
}

void PrivateBus::roundTrip(const QDBusConnection &connection)
{
    connection.call(QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
        QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId")));
}

void FakeLogindManager::setInhibitors(QList<platform::LogindInhibitor> inhibitors)
{
    QMutexLocker lock(&m_mutex);
    m_inhibitors = std::move(inhibitors);
}

int FakeLogindManager::heldSleepDelayInhibitors() const
{
    QMutexLocker lock(&m_mutex);
    int held = 0;
    for (const int fd : m_sleepDelayReadEnds) {
        // The read end hangs up once every copy of the write end the client got is closed.
        pollfd probe { fd, POLLIN, 0 };
        if (::poll(&probe, 1, 0) == 0)
            ++held;
    }
    return held;
}

int FakeLogindManager::sleepDelayInhibitorsTaken() const
{
    QMutexLocker lock(&m_mutex);
    return static_cast<int>(m_sleepDelayReadEnds.size());
}

QDBusUnixFileDescriptor FakeLogindManager::Inhibit(
    const QString &what, const QString &, const QString &, const QString &mode)
{
    ++m_inhibitCalls;
    if (m_grantsHeld)
        m_grants.acquire();
    int ends[2];
    if (::pipe(ends) != 0)
        return {};
    QDBusUnixFileDescriptor handed(ends[1]);
    ::close(ends[1]);
    QMutexLocker lock(&m_mutex);
    if (what == u"sleep" && mode == u"delay")
        m_sleepDelayReadEnds.push_back(ends[0]);
    else
        ::close(ends[0]);
    return handed;
}

void FakeLogindManager::holdInhibitorGrants()
{
    while (m_grants.tryAcquire()) { }
    m_grantsHeld = true;
}

void FakeLogindManager::grantInhibitors()
{
    m_grantsHeld = false;
    m_grants.release(m_inhibitCalls.load() + 1);
}

void FakeLogindManager::holdAnswers()
{
    while (m_passes.tryAcquire()) { }
    m_holding = true;
}

void FakeLogindManager::answerOne()
{
    m_passes.release();
}

void FakeLogindManager::stopHolding()
{
    m_holding = false;
    // Enough for every call already waiting; a pass left over is harmless once nothing holds.
    m_passes.release(m_listCalls.load() + 1);
}

QList<platform::LogindInhibitor> FakeLogindManager::ListInhibitors()
{
    ++m_listCalls;
    if (m_holding)
        m_passes.acquire();
    QMutexLocker lock(&m_mutex);
    return m_inhibitors;
}

QDBusObjectPath FakeLogindManager::GetSessionByPID(uint)
{
    return QDBusObjectPath(FakeDesktopBus::kSessionPath);
}

FakeDesktopBus::FakeDesktopBus(const PrivateBus &bus)
    : m_connection(bus.connect(QStringLiteral("fake-desktop-%1").arg(++s_instances)))
{
    platform::registerLogindTypes();
    m_thread.start();
    m_logind = adopt(std::make_unique<FakeLogindManager>());
    m_session = adopt(std::make_unique<FakeLogindSession>());
    m_connection.registerObject(QStringLiteral("/org/freedesktop/login1"), m_logind, QDBusConnection::ExportAllSlots);
    m_connection.registerObject(kSessionPath, m_session, QDBusConnection::ExportAllProperties);
    m_connection.registerService(QStringLiteral("org.freedesktop.login1"));
}

FakeDesktopBus::~FakeDesktopBus()
{
    // The objects die before their connection closes. Destroying a registered object takes it out
    // of the connection's object tree; a connection closed with objects still registered keeps
    // their addresses, and Qt 6.4 walks that tree once more when it frees the connection on its own
    // thread some time after disconnectFromBus returned. An object destroyed after the close could
    // thus be touched after it was gone, a crash that depends on which thread runs first.
    // The peer thread stops first so that no call is running on an object while it is destroyed.
    m_logind->stopHolding();
    m_logind->grantInhibitors();
    m_thread.quit();
    m_thread.wait();
    m_logind = nullptr;
    m_session = nullptr;
    m_objects.clear();
    // Dropping the connection releases the service names for the next fake on the same bus.
    const QString name = m_connection.name();
    m_connection = QDBusConnection(QString());
    QDBusConnection::disconnectFromBus(name);
}

template<typename T> T *FakeDesktopBus::adopt(std::unique_ptr<T> object)
{
    object->moveToThread(&m_thread);
    T *raw = object.get();
    m_objects.push_back(std::move(object));
    return raw;
}

void FakeDesktopBus::publishGnomeSession(const std::vector<std::pair<QString, uint>> &inhibitors)
{
    auto manager = std::make_unique<FakeGnomeSessionManager>();
    int number = 0;
    for (const auto &[appId, flags] : inhibitors) {
        const QString path = QStringLiteral("/org/gnome/SessionManager/Inhibitor%1").arg(++number);
        m_connection.registerObject(
            path, adopt(std::make_unique<FakeGnomeInhibitor>(appId, flags)), QDBusConnection::ExportAllSlots);
        manager->paths.append(QDBusObjectPath(path));
    }
    m_connection.registerObject(
        QStringLiteral("/org/gnome/SessionManager"), adopt(std::move(manager)), QDBusConnection::ExportAllSlots);
    m_connection.registerService(QStringLiteral("org.gnome.SessionManager"));
}

void FakeDesktopBus::claimSignalServices()
{
    for (const char *name : { "org.freedesktop.ScreenSaver", "org.gnome.ScreenSaver", "org.freedesktop.timedate1" })
        m_connection.registerService(QString::fromLatin1(name));
}

void FakeDesktopBus::send(
    const QString &path, const QString &interface, const QString &name, const QVariantList &arguments)
{
    QDBusMessage message = QDBusMessage::createSignal(path, interface, name);
    message.setArguments(arguments);
    m_connection.send(message);
}

void FakeDesktopBus::prepareForSleep(bool start)
{
    send(QStringLiteral("/org/freedesktop/login1"), QStringLiteral("org.freedesktop.login1.Manager"),
        QStringLiteral("PrepareForSleep"), { start });
}

void FakeDesktopBus::setSession(bool active, bool locked)
{
    QVariantMap changed;
    if (active != m_session->m_active.exchange(active))
        changed.insert(QStringLiteral("Active"), active);
    if (locked != m_session->m_locked.exchange(locked))
        changed.insert(QStringLiteral("LockedHint"), locked);
    send(kSessionPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("PropertiesChanged"),
        { QStringLiteral("org.freedesktop.login1.Session"), changed, QStringList() });
}

void FakeDesktopBus::screenSaverActiveChanged(const QString &service, bool active)
{
    send(u'/' + QString(service).replace(u'.', u'/'), service, QStringLiteral("ActiveChanged"), { active });
}

void FakeDesktopBus::timezoneChanged(const QString &zone)
{
    send(QStringLiteral("/org/freedesktop/timedate1"), QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("PropertiesChanged"),
        { QStringLiteral("org.freedesktop.timedate1"), QVariantMap { { QStringLiteral("Timezone"), zone } },
            QStringList() });
}

} // namespace lumack::test
