#include "GnomeShellSession.h"

#include "ChildProcess.h"
#include "XServer.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

namespace lumack::test {
namespace {

const QString kWindowScript = QStringLiteral(LUMACK_NATIVE_WINDOW_SCRIPT);

/// A bus that root and the session's user may both join, with no activatable services: nothing is
/// started behind the test's back, and what the shell asks for and does not find it does without.
QByteArray busConfig(const QString &socketPath)
{
    return QByteArrayLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig><type>session</type><listen>unix:path=")
        + QFile::encodeName(socketPath)
        + QByteArrayLiteral("</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow user=\"*\"/>"
                            "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                            "<allow own=\"*\"/></policy></busconfig>\n");
}

QDBusMessage call(const QString &service, const QString &path, const QString &interface, const QString &method,
    const QVariantList &arguments = {})
{
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
    message.setArguments(arguments);
    return message;
}

} // namespace

NativeWindow::NativeWindow() = default;

NativeWindow::~NativeWindow()
{
    endProcess(m_process);
}

bool NativeWindow::waitUntilActive(bool active, int timeoutMs)
{
    return eventually(
        [&] {
            m_output += m_process.readAllStandardOutput();
            const QList<QByteArray> lines = m_output.trimmed().split('\n');
            return lines.last() == (active ? "active" : "inactive");
        },
        timeoutMs);
}

GnomeShellSession::GnomeShellSession()
{
    for (const char *tool : { "gnome-shell", "dbus-daemon", "gsettings", "setpriv", "/usr/bin/python3" }) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()
            && !QFile::exists(QString::fromLatin1(tool))) {
            m_error = QStringLiteral("%1 is not installed").arg(QString::fromLatin1(tool));
            return;
        }
    }
    if (!m_runtime.isValid() || !giveToSessionUser(m_runtime.path())) {
        m_error = QStringLiteral("no runtime folder for the session's user");
        return;
    }
    m_home = m_runtime.filePath(QStringLiteral("home"));
    QFile script(kWindowScript);
    const QString windowScript = m_runtime.filePath(QStringLiteral("native_window.py"));
    if (!QDir().mkpath(m_home) || !giveToSessionUser(m_home) || !script.copy(windowScript)) {
        m_error = QStringLiteral("cannot prepare the session's home");
        return;
    }
    if (!startBus(m_sessionBus, QStringLiteral("bus"), &m_sessionAddress)
        || !startBus(m_systemBus, QStringLiteral("system_bus"), &m_systemAddress))
        return;
    m_busName = QStringLiteral("gnome-shell-session-%1").arg(reinterpret_cast<quintptr>(this));
    if (!QDBusConnection::connectToBus(m_sessionAddress, m_busName).isConnected()) {
        m_error = QStringLiteral("cannot join the session bus");
        return;
    }
    if (startShell())
        openRemoteDesktop();
}

GnomeShellSession::~GnomeShellSession()
{
    m_windows.clear();
    endProcess(m_shell);
    QDBusConnection::disconnectFromBus(m_busName);
    endProcess(m_sessionBus);
    endProcess(m_systemBus);
}

bool GnomeShellSession::startBus(QProcess &daemon, const QString &socketName, QString *address)
{
    const QString socketPath = m_runtime.filePath(socketName);
    QFile config(m_runtime.filePath(socketName + QStringLiteral(".conf")));
    if (!config.open(QIODevice::WriteOnly) || config.write(busConfig(socketPath)) < 0) {
        m_error = QStringLiteral("cannot write the bus configuration");
        return false;
    }
    config.close();
    daemon.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    startAsSessionUser(daemon, QStringLiteral("dbus-daemon"),
        { QStringLiteral("--config-file=") + config.fileName(), QStringLiteral("--nofork"),
            QStringLiteral("--print-address") });
    if (!daemon.waitForStarted(5000) || !daemon.waitForReadyRead(10000)) {
        m_error = QStringLiteral("dbus-daemon did not start");
        return false;
    }
    *address = QStringLiteral("unix:path=") + socketPath;
    return true;
}

QByteArray GnomeShellSession::socket() const
{
    return QFile::encodeName(m_runtime.filePath(QStringLiteral("wayland-shell")));
}

QString GnomeShellSession::dataHome() const
{
    return m_home + QStringLiteral("/.local/share");
}

QDBusConnection GnomeShellSession::bus() const
{
    return QDBusConnection(m_busName);
}

QProcessEnvironment GnomeShellSession::clientEnvironment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DISPLAY"));
    const std::pair<const char *, QString> variables[] = {
        { "XDG_RUNTIME_DIR", m_runtime.path() },
        { "HOME", m_home },
        { "XDG_CONFIG_HOME", m_home + QStringLiteral("/.config") },
        { "XDG_DATA_HOME", dataHome() },
        { "GSETTINGS_BACKEND", QStringLiteral("keyfile") },
        { "WAYLAND_DISPLAY", QFile::decodeName(socket()) },
        { "DBUS_SESSION_BUS_ADDRESS", m_sessionAddress },
        { "DBUS_SYSTEM_BUS_ADDRESS", m_systemAddress },
        { "XDG_CURRENT_DESKTOP", QStringLiteral("GNOME") },
        { "XDG_SESSION_TYPE", QStringLiteral("wayland") },
        // No sound server, accessibility bus or input method is wanted or started.
        { "PULSE_SERVER", QStringLiteral("unix:/nonexistent") },
        { "NO_AT_BRIDGE", QStringLiteral("1") },
        { "GTK_A11Y", QStringLiteral("none") },
    };
    for (const auto &[name, value] : variables)
        environment.insert(QString::fromLatin1(name), value);
    return environment;
}

void GnomeShellSession::startAsSessionUser(
    QProcess &process, const QString &program, const QStringList &args, const QProcessEnvironment &environment) const
{
    process.setProcessEnvironment(environment.isEmpty() ? clientEnvironment() : environment);
    process.setWorkingDirectory(m_runtime.path());
    endWithThisProcess(process);
    test::startAsSessionUser(process, program, args);
}

bool GnomeShellSession::gsettings(const QStringList &args)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    startAsSessionUser(process, QStringLiteral("gsettings"), args);
    return process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

bool GnomeShellSession::startShell()
{
    m_shell.setProcessChannelMode(QProcess::MergedChannels);
    // The shell finds its own socket and session; it is told only where the buses and folders are.
    QProcessEnvironment environment = clientEnvironment();
    for (const char *name : { "WAYLAND_DISPLAY", "XDG_SESSION_TYPE", "XDG_CURRENT_DESKTOP" })
        environment.remove(QString::fromLatin1(name));
    startAsSessionUser(m_shell, QStringLiteral("gnome-shell"),
        { QStringLiteral("--headless"), QStringLiteral("--wayland"), QStringLiteral("--no-x11"),
            QStringLiteral("--wayland-display=wayland-shell"), QStringLiteral("--virtual-monitor"),
            QStringLiteral("1280x800") },
        environment);
    const bool up = m_shell.waitForStarted(5000)
        && eventually(
            [&] {
                if (m_shell.state() != QProcess::Running)
                    return true;
                return bus().interface()->isServiceRegistered(QStringLiteral("org.gnome.Mutter.RemoteDesktop")).value()
                    && bus().interface()->isServiceRegistered(QStringLiteral("org.gnome.Shell")).value()
                    && QFile::exists(QFile::decodeName(socket()));
            },
            30000);
    // The shell opens its overview when start-up ends, with no window in front; the tests start on
    // the desktop, so the overview is awaited and closed.
    const auto overviewShown = [&] {
        const QDBusReply<QDBusVariant> state = bus().call(call(QStringLiteral("org.gnome.Shell"),
            QStringLiteral("/org/gnome/Shell"), QStringLiteral("org.freedesktop.DBus.Properties"),
            QStringLiteral("Get"), { QStringLiteral("org.gnome.Shell"), QStringLiteral("OverviewActive") }));
        return state.isValid() && state.value().variant().toBool();
    };
    if (!up || m_shell.state() != QProcess::Running || !eventually(overviewShown, 15000) || !setOverview(false)) {
        m_error = QStringLiteral("gnome-shell did not come up: ") + QString::fromLocal8Bit(m_shell.readAll());
        return false;
    }
    return true;
}

bool GnomeShellSession::restartShell()
{
    m_windows.clear();
    endProcess(m_shell);
    m_remoteDesktop.clear();
    return startShell() && openRemoteDesktop();
}

bool GnomeShellSession::setOverview(bool shown)
{
    const QString shell = QStringLiteral("org.gnome.Shell");
    const QString properties = QStringLiteral("org.freedesktop.DBus.Properties");
    return eventually(
        [&] {
            const QDBusReply<QDBusVariant> state = bus().call(call(shell, QStringLiteral("/org/gnome/Shell"),
                properties, QStringLiteral("Get"), { shell, QStringLiteral("OverviewActive") }));
            if (state.isValid() && state.value().variant().toBool() == shown)
                return true;
            bus().call(call(shell, QStringLiteral("/org/gnome/Shell"), properties, QStringLiteral("Set"),
                { shell, QStringLiteral("OverviewActive"), QVariant::fromValue(QDBusVariant(shown)) }));
            return false;
        },
        10000);
}

bool GnomeShellSession::openRemoteDesktop()
{
    const QString service = QStringLiteral("org.gnome.Mutter.RemoteDesktop");
    const QDBusReply<QDBusObjectPath> session = bus().call(
        call(service, QStringLiteral("/org/gnome/Mutter/RemoteDesktop"), service, QStringLiteral("CreateSession")));
    if (!session.isValid()) {
        m_error = QStringLiteral("no RemoteDesktop session: ") + session.error().message();
        return false;
    }
    m_remoteDesktop = session.value().path();
    const QDBusMessage started
        = bus().call(call(service, m_remoteDesktop, service + QStringLiteral(".Session"), QStringLiteral("Start")));
    if (started.type() == QDBusMessage::ErrorMessage) {
        m_error = QStringLiteral("the RemoteDesktop session did not start: ") + started.errorMessage();
        return false;
    }
    // Mutter adds the virtual keyboard at the first key; until then no window gets the keyboard
    // focus, and a client never hears that it is active.
    return input();
}

bool GnomeShellSession::pressKeys(const QList<uint> &keysyms)
{
    const QString service = QStringLiteral("org.gnome.Mutter.RemoteDesktop");
    const QString session = service + QStringLiteral(".Session");
    const auto key = [&](uint keysym, bool pressed) {
        return bus()
                   .call(call(
                       service, m_remoteDesktop, session, QStringLiteral("NotifyKeyboardKeysym"), { keysym, pressed }))
                   .type()
            != QDBusMessage::ErrorMessage;
    };
    bool ok = !m_remoteDesktop.isEmpty();
    for (const uint keysym : keysyms)
        ok = ok && key(keysym, true);
    for (auto it = keysyms.rbegin(); it != keysyms.rend(); ++it)
        ok = key(*it, false) && ok;
    return ok;
}

qint64 GnomeShellSession::idleMilliseconds()
{
    const QString monitor = QStringLiteral("org.gnome.Mutter.IdleMonitor");
    const QDBusReply<quint64> idle = bus().call(
        call(monitor, QStringLiteral("/org/gnome/Mutter/IdleMonitor/Core"), monitor, QStringLiteral("GetIdletime")));
    return idle.isValid() ? static_cast<qint64>(idle.value()) : -1;
}

NativeWindow *GnomeShellSession::openWindow(const QString &appId, const QByteArray &socket)
{
    auto &window = m_windows.emplace_back(std::make_unique<NativeWindow>());
    QProcessEnvironment environment = clientEnvironment();
    if (!socket.isEmpty())
        environment.insert(QStringLiteral("WAYLAND_DISPLAY"), QFile::decodeName(socket));
    window->process().setProcessChannelMode(QProcess::SeparateChannels);
    window->process().setStandardErrorFile(QProcess::nullDevice());
    startAsSessionUser(window->process(), QStringLiteral("/usr/bin/python3"),
        { m_runtime.filePath(QStringLiteral("native_window.py")), appId }, environment);
    if (!window->process().waitForStarted(5000) || !window->waitUntilActive())
        return nullptr;
    return window.get();
}

KWinSession::KWinSession(GnomeShellSession &host)
    : m_host(host)
{
    const QString installed = QStandardPaths::findExecutable(QStringLiteral("kwin_wayland"));
    // A copy carries no file capability (cap_sys_resource), which a container's bounding set may refuse.
    const QString copy = host.runtimeFolder() + QStringLiteral("/kwin_wayland");
    if (installed.isEmpty() || !QFile::copy(installed, copy)) {
        m_error = QStringLiteral("kwin_wayland is not installed");
        return;
    }
    QFile::setPermissions(copy, QFile::permissions(installed));
    QProcessEnvironment environment = host.clientEnvironment();
    environment.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("KDE"));
    m_kwin.setProcessChannelMode(QProcess::MergedChannels);
    host.startAsSessionUser(m_kwin, copy,
        { QStringLiteral("--width"), QStringLiteral("1280"), QStringLiteral("--height"), QStringLiteral("800"),
            QStringLiteral("--socket"), QStringLiteral("wayland-kwin"), QStringLiteral("--no-lockscreen"),
            QStringLiteral("--no-global-shortcuts") },
        environment);
    const bool up = m_kwin.waitForStarted(5000)
        && eventually(
            [&] {
                return m_kwin.state() != QProcess::Running
                    || (host.bus().interface()->isServiceRegistered(QStringLiteral("org.kde.KWin")).value()
                        && QFile::exists(QFile::decodeName(socket())));
            },
            30000);
    if (!up || m_kwin.state() != QProcess::Running)
        m_error = QStringLiteral("kwin_wayland did not come up: ") + QString::fromLocal8Bit(m_kwin.readAll());
}

KWinSession::~KWinSession()
{
    endProcess(m_kwin);
}

QByteArray KWinSession::socket() const
{
    return QFile::encodeName(m_host.runtimeFolder() + QStringLiteral("/wayland-kwin"));
}

QProcessEnvironment KWinSession::clientEnvironment() const
{
    QProcessEnvironment environment = m_host.clientEnvironment();
    environment.insert(QStringLiteral("WAYLAND_DISPLAY"), QFile::decodeName(socket()));
    environment.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("KDE"));
    return environment;
}

bool KWinSession::focus(const QString &appId)
{
    const QString plugin = QStringLiteral("lumack-test-focus-%1").arg(++m_scripts);
    const QString path = m_host.runtimeFolder() + u'/' + plugin + QStringLiteral(".js");
    QFile script(path);
    if (!script.open(QIODevice::WriteOnly)
        || script.write(QStringLiteral("var windows = workspace.clientList();\n"
                                       "for (var i = 0; i < windows.length; ++i)\n"
                                       "    if (windows[i].desktopFileName == \"%1\")\n"
                                       "        workspace.activeClient = windows[i];\n")
                            .arg(appId)
                            .toUtf8())
            < 0)
        return false;
    script.close();
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther | QFile::ReadGroup);
    const QString kwin = QStringLiteral("org.kde.KWin");
    const QDBusReply<int> id = m_host.bus().call(call(kwin, QStringLiteral("/Scripting"),
        QStringLiteral("org.kde.kwin.Scripting"), QStringLiteral("loadScript"), { path, plugin }));
    if (!id.isValid() || id.value() < 0)
        return false;
    const QDBusMessage ran = m_host.bus().call(call(
        kwin, QStringLiteral("/%1").arg(id.value()), QStringLiteral("org.kde.kwin.Script"), QStringLiteral("run")));
    m_host.bus().call(call(kwin, QStringLiteral("/Scripting"), QStringLiteral("org.kde.kwin.Scripting"),
        QStringLiteral("unloadScript"), { plugin }));
    return ran.type() != QDBusMessage::ErrorMessage;
}

} // namespace lumack::test
