#include "PulseServer.h"

#include "ChildProcess.h"
#include "XServer.h"

#include <QDir>
#include <QFileInfo>

namespace lumack::test {

namespace {

QString folderFor(const QTemporaryDir &folder, const char *name)
{
    return folder.filePath(QString::fromLatin1(name));
}

} // namespace

PulseServer::PulseServer()
{
    if (!m_folder.isValid()) {
        m_error = QStringLiteral("no temporary folder for the sound server");
        return;
    }
    start();
}

PulseServer::~PulseServer()
{
    endProcess(m_daemon);
}

QProcessEnvironment PulseServer::clientEnvironment() const
{
    // Everything the daemon and its clients keep (cookie, state, runtime files) stays in the folder,
    // and no client may find or start another server.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), m_folder.path());
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_folder.path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), folderFor(m_folder, "config"));
    environment.insert(QStringLiteral("PULSE_RUNTIME_PATH"), folderFor(m_folder, "runtime"));
    environment.insert(QStringLiteral("PULSE_STATE_PATH"), folderFor(m_folder, "state"));
    environment.insert(QStringLiteral("PULSE_SERVER"), QString::fromLocal8Bit(m_address));
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    return environment;
}

bool PulseServer::start()
{
    const QString socket = folderFor(m_folder, "native");
    QFile::remove(socket);
    m_address = "unix:" + socket.toLocal8Bit();
    m_daemon.setProcessEnvironment(clientEnvironment());
    m_daemon.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_daemon.setStandardOutputFile(QProcess::nullDevice());
    // -n: no default configuration script, so nothing but these modules is loaded (no hardware,
    // no D-Bus, no autospawned helpers). Root is accepted as a per-user daemon with a warning.
    m_daemon.start(QStringLiteral("pulseaudio"),
        { QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"), QStringLiteral("-n"),
            QStringLiteral("--use-pid-file=no"), QStringLiteral("--disable-shm=yes"),
            QStringLiteral("--log-level=error"),
            QStringLiteral("--load=module-native-protocol-unix auth-anonymous=1 socket=") + socket,
            QStringLiteral("--load=module-null-sink sink_name=speakers"),
            QStringLiteral("--load=module-null-source source_name=mic"),
            QStringLiteral("--load=module-null-source source_name=line") });
    if (!m_daemon.waitForStarted(5000)) {
        m_error = QStringLiteral("pulseaudio did not start: ") + m_daemon.errorString();
        m_address.clear();
        return false;
    }
    if (!eventually([&] { return QFileInfo::exists(socket) && pactl({ QStringLiteral("info") }); }, 10000)
        || !pactl({ QStringLiteral("set-default-source"), QStringLiteral("mic") })) {
        m_error = QStringLiteral("pulseaudio did not answer on ") + socket;
        endProcess(m_daemon);
        m_address.clear();
        return false;
    }
    return true;
}

void PulseServer::kill()
{
    m_daemon.kill();
    m_daemon.waitForFinished(5000);
}

std::optional<QByteArray> PulseServer::pactl(const QStringList &args)
{
    QProcess process;
    process.setProcessEnvironment(clientEnvironment());
    process.start(QStringLiteral("pactl"), args);
    if (!process.waitForFinished(5000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return std::nullopt;
    return process.readAllStandardOutput();
}

QByteArray PulseServer::sourceState(const QString &source)
{
    // Lines of "index name driver sample-spec state".
    const QByteArray listing
        = pactl({ QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sources") }).value_or(QByteArray());
    for (const QByteArray &line : listing.split('\n')) {
        const QList<QByteArray> fields = line.split('\t');
        if (fields.size() >= 5 && fields[1] == source.toLocal8Bit())
            return fields.last().trimmed();
    }
    return {};
}

std::unique_ptr<QProcess> PulseServer::record(const QString &source)
{
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(clientEnvironment());
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->start(QStringLiteral("parecord"),
        { QStringLiteral("--device=") + source, QStringLiteral("--raw"), QProcess::nullDevice() });
    if (!process->waitForStarted(5000))
        return nullptr;
    return process;
}

} // namespace lumack::test
