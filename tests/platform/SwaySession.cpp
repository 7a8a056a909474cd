#include "SwaySession.h"

#include "ChildProcess.h"
#include "XServer.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

namespace lumack::test {
namespace {

/// The focused node of sway's tree, searched depth first.
QJsonObject focusedNode(const QJsonObject &node)
{
    if (node.value(u"focused").toBool())
        return node;
    for (const char *children : { "nodes", "floating_nodes" }) {
        for (const QJsonValue &child : node.value(QLatin1StringView(children)).toArray()) {
            const QJsonObject found = focusedNode(child.toObject());
            if (!found.isEmpty())
                return found;
        }
    }
    return {};
}

} // namespace

SwaySession::SwaySession()
{
    for (const char *tool : { "sway", "swaymsg", "foot", "wtype", "setpriv" }) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) {
            m_error = QStringLiteral("%1 is not installed").arg(QString::fromLatin1(tool));
            return;
        }
    }
    if (!m_runtime.isValid()) {
        m_error = QStringLiteral("no temporary folder for the session");
        return;
    }
    // The runtime folder must belong to the compositor's user and be private to it (libwayland
    // refuses others); root, the test, passes the permission check anyway.
    if (!giveToSessionUser(m_runtime.path())) {
        m_error = QStringLiteral("cannot hand the runtime folder to nobody");
        return;
    }
    QFile config(m_runtime.filePath(QStringLiteral("config")));
    if (!config.open(QIODevice::WriteOnly)
        || config.write("output HEADLESS-1 resolution 1280x800\ndefault_border none\n") < 0) {
        m_error = QStringLiteral("cannot write the sway configuration");
        return;
    }
    config.close();

    m_sway.setProcessChannelMode(QProcess::MergedChannels);
    startAsSessionUser(m_sway, QStringLiteral("sway"), { QStringLiteral("-c"), config.fileName() });
    if (!m_sway.waitForStarted(5000)) {
        m_error = QStringLiteral("sway did not start: ") + m_sway.errorString();
        return;
    }
    const bool up = eventually(
        [&] {
            const QDir folder(m_runtime.path());
            const QStringList sockets = folder.entryList({ QStringLiteral("wayland-*") }, QDir::System);
            const QStringList ipc = folder.entryList({ QStringLiteral("sway-ipc.*.sock") }, QDir::System);
            for (const QString &name : sockets) {
                if (!name.endsWith(QStringLiteral(".lock")) && !ipc.isEmpty()) {
                    m_socket = QFile::encodeName(folder.filePath(name));
                    m_ipcSocket = folder.filePath(ipc.front());
                    return true;
                }
            }
            return m_sway.state() != QProcess::Running;
        },
        10000);
    if (!up || m_socket.isEmpty() || swaymsg({ QStringLiteral("-t"), QStringLiteral("get_version") }).isEmpty()) {
        m_error = QStringLiteral("sway did not come up: ") + QString::fromLocal8Bit(m_sway.readAll());
        m_socket.clear();
    }
}

SwaySession::~SwaySession()
{
    stop();
}

void SwaySession::stop()
{
    for (const auto &client : m_clients)
        endProcess(*client);
    endProcess(m_sway);
}

QProcessEnvironment SwaySession::clientEnvironment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DISPLAY"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
    environment.insert(QStringLiteral("HOME"), m_runtime.path());
    environment.insert(QStringLiteral("WAYLAND_DISPLAY"), QFile::decodeName(m_socket));
    // sway itself takes SWAYSOCK as the place of its IPC socket, so it is set only once known.
    environment.remove(QStringLiteral("SWAYSOCK"));
    if (!m_ipcSocket.isEmpty())
        environment.insert(QStringLiteral("SWAYSOCK"), m_ipcSocket);
    environment.insert(QStringLiteral("WLR_BACKENDS"), QStringLiteral("headless"));
    environment.insert(QStringLiteral("WLR_RENDERER"), QStringLiteral("pixman"));
    environment.insert(QStringLiteral("WLR_LIBINPUT_NO_DEVICES"), QStringLiteral("1"));
    if (m_socket.isEmpty())
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    return environment;
}

void SwaySession::startAsSessionUser(QProcess &process, const QString &program, const QStringList &args) const
{
    process.setProcessEnvironment(clientEnvironment());
    test::startAsSessionUser(process, program, args);
}

QByteArray SwaySession::swaymsg(const QStringList &args)
{
    QProcess process;
    process.setProcessEnvironment(clientEnvironment());
    process.start(QStringLiteral("swaymsg"), QStringList { QStringLiteral("-s"), m_ipcSocket } + args);
    if (!process.waitForFinished(5000) || process.exitCode() != 0)
        return {};
    return process.readAllStandardOutput();
}

QString SwaySession::focusedAppId()
{
    const QJsonObject tree
        = QJsonDocument::fromJson(swaymsg({ QStringLiteral("-r"), QStringLiteral("-t"), QStringLiteral("get_tree") }))
              .object();
    return focusedNode(tree).value(u"app_id").toString();
}

bool SwaySession::openWindow(const QString &appId)
{
    auto &client = m_clients.emplace_back(std::make_unique<QProcess>());
    client->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    startAsSessionUser(*client, QStringLiteral("foot"),
        { QStringLiteral("--app-id=") + appId, QStringLiteral("--"), QStringLiteral("cat") });
    return client->waitForStarted(5000) && eventually([&] { return focusedAppId() == appId; }, 10000);
}

bool SwaySession::focus(const QString &appId)
{
    swaymsg({ QStringLiteral("[app_id=%1] focus").arg(appId) });
    return eventually([&] { return focusedAppId() == appId; });
}

bool SwaySession::type(const QString &text)
{
    QProcess wtype;
    startAsSessionUser(wtype, QStringLiteral("wtype"), { text });
    return wtype.waitForFinished(5000) && wtype.exitStatus() == QProcess::NormalExit && wtype.exitCode() == 0;
}

} // namespace lumack::test
