#include "FakeShellPeers.h"

#include "platform/linux/dbus/DBusNames.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QFile>
#include <QRegularExpression>

namespace lumack::test {
namespace {

int s_peers = 0;

QDBusConnection connectPeer(const PrivateBus &bus)
{
    return bus.connect(QStringLiteral("fake-shell-peer-%1").arg(++s_peers));
}

void disconnectPeer(QDBusConnection &connection)
{
    const QString name = connection.name();
    connection = QDBusConnection(QString());
    QDBusConnection::disconnectFromBus(name);
}

} // namespace

FakeMutterIdleMonitor::FakeMutterIdleMonitor(const PrivateBus &bus)
    : m_connection(connectPeer(bus))
{
    m_connection.registerObject(platform::dbus::kMutterIdleMonitorPath, this, QDBusConnection::ExportAllSlots);
    m_connection.registerService(platform::dbus::kMutterIdleMonitorService);
}

FakeMutterIdleMonitor::~FakeMutterIdleMonitor()
{
    m_connection.unregisterObject(platform::dbus::kMutterIdleMonitorPath);
    disconnectPeer(m_connection);
}

void FakeMutterIdleMonitor::input()
{
    m_idle = 0;
    for (const uint id : std::exchange(m_activeWatches, {})) {
        QDBusMessage fired = QDBusMessage::createSignal(
            platform::dbus::kMutterIdleMonitorPath, platform::dbus::kMutterIdleMonitor, QStringLiteral("WatchFired"));
        fired.setArguments({ id });
        m_connection.send(fired);
    }
}

quint64 FakeMutterIdleMonitor::GetIdletime()
{
    ++m_idleTimeCalls;
    return m_idle;
}

uint FakeMutterIdleMonitor::AddUserActiveWatch()
{
    m_activeWatches.append(m_nextWatch);
    return m_nextWatch++;
}

uint FakeMutterIdleMonitor::AddIdleWatch(quint64)
{
    return m_nextWatch++;
}

void FakeMutterIdleMonitor::RemoveWatch(uint id)
{
    m_activeWatches.removeAll(id);
}

FakeKWinScripting::FakeKWinScripting(const PrivateBus &bus)
    : m_connection(connectPeer(bus))
{
    m_connection.registerObject(platform::dbus::kKWinScriptingPath, this, QDBusConnection::ExportAllSlots);
    m_connection.registerService(platform::dbus::kKWinService);
}

FakeKWinScripting::~FakeKWinScripting()
{
    m_connection.unregisterObject(platform::dbus::kKWinScriptingPath);
    disconnectPeer(m_connection);
}

int FakeKWinScripting::loadScript(const QString &filePath, const QString &pluginName)
{
    // KWin refuses a second script under a plugin name still loaded.
    if (m_loaded.contains(pluginName))
        return -1;
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    m_script = QString::fromUtf8(file.readAll());
    m_loaded.append(pluginName);
    return static_cast<int>(m_loaded.size());
}

void FakeKWinScripting::start()
{
    m_started = true;
    m_runningScript = m_script;
}

bool FakeKWinScripting::unloadScript(const QString &pluginName)
{
    ++m_unloadCalls;
    if (!m_loaded.removeOne(pluginName))
        return false;
    m_runningScript.clear();
    return true;
}

QString FakeKWinScripting::reportAddress() const
{
    static const QRegularExpression callDBus(
        QStringLiteral(R"re(callDBus\(\s*"([^"]+)",\s*"([^"]+)",\s*"([^"]+)",\s*"([^"]+)")re"));
    const QRegularExpressionMatch match = callDBus.match(m_runningScript);
    if (!match.hasMatch())
        return {};
    return QStringList { match.captured(1), match.captured(2), match.captured(3), match.captured(4) }.join(u' ');
}

void FakeKWinScripting::activate(const QString &desktopFileName, const QString &resourceClass)
{
    const QStringList address = reportAddress().split(u' ');
    if (address.size() != 4)
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(address[0], address[1], address[2], address[3]);
    call.setArguments({ desktopFileName, resourceClass });
    m_connection.send(call);
}

FakeGnomeShellExtension::FakeGnomeShellExtension(const PrivateBus &bus)
    : m_connection(connectPeer(bus))
{
    m_connection.registerService(platform::dbus::kGnomeShellService);
}

FakeGnomeShellExtension::~FakeGnomeShellExtension()
{
    setEnabled(false);
    disconnectPeer(m_connection);
}

void FakeGnomeShellExtension::setEnabled(bool enabled)
{
    if (enabled == m_enabled)
        return;
    m_enabled = enabled;
    if (enabled)
        m_connection.registerObject(platform::dbus::kFocusedWindowPath, this, QDBusConnection::ExportAllSlots);
    else
        m_connection.unregisterObject(platform::dbus::kFocusedWindowPath);
}

void FakeGnomeShellExtension::focus(const QString &appId, const QString &windowClass)
{
    m_appId = appId;
    m_windowClass = windowClass;
    if (!m_enabled || m_listener.isEmpty())
        return;
    QDBusMessage report = QDBusMessage::createMethodCall(m_listener, platform::dbus::kFocusReportPath,
        platform::dbus::kFocusReport, QStringLiteral("ActiveWindowChanged"));
    report.setArguments({ appId, windowClass });
    m_connection.send(report);
}

QString FakeGnomeShellExtension::Watch(QString &windowClass)
{
    const QString recorder = m_connection.interface()->serviceOwner(platform::dbus::kRecorderService);
    if (recorder.isEmpty() || recorder != message().service()) {
        sendErrorReply(QDBusError::AccessDenied, QStringLiteral("only the recorder may watch the focus"));
        return {};
    }
    m_listener = message().service();
    windowClass = m_windowClass;
    return m_appId;
}

} // namespace lumack::test
