#include "platform/linux/dbus/SiblingAnnouncerDBus.h"

#include "platform/linux/dbus/BusPeers.h"
#include "signals/Logging.h"

#include <QCoreApplication>

#include <algorithm>
#include <csignal>

// glibc 2.36 declares these without C linkage for C++.
extern "C" {
#include <sys/pidfd.h>
}
#include <sys/stat.h>

namespace lumack::platform {

namespace {

constexpr char kClass[] = "SiblingAnnouncer";
const QString kMember = QStringLiteral("SiblingLaunched");
const QString kBusService = QStringLiteral("org.freedesktop.DBus");
const QString kBusPath = QStringLiteral("/org/freedesktop/DBus");

/// Blocks until the daemon has handled everything `bus` sent before (match rules included).
void roundTrip(const QDBusConnection &bus)
{
    bus.call(QDBusMessage::createMethodCall(kBusService, kBusPath, kBusService, QStringLiteral("GetId")));
}

} // namespace

SiblingAnnouncementAddress SiblingAnnouncementAddress::forApplication(const QString &reverseDnsId)
{
    QString interface = reverseDnsId;
    interface.replace(u'-', u'_');
    return { applicationObjectPath(reverseDnsId, kMember), interface, reverseDnsId + QStringLiteral(".Instances") };
}

SiblingAnnouncerDBus::SiblingAnnouncerDBus(
    QDBusConnection bus, QString applicationId, QString siblingId, uid_t allowedUid, QObject *parent)
    : InstanceAnnouncements(parent)
    , m_bus(std::move(bus))
    , m_applicationId(std::move(applicationId))
    , m_siblingId(std::move(siblingId))
    , m_allowedUid(allowedUid)
    , m_ownPid(QString::number(QCoreApplication::applicationPid()))
{ }

SiblingAnnouncerDBus::~SiblingAnnouncerDBus()
{
    if (!m_listening)
        return;
    const auto own = SiblingAnnouncementAddress::forApplication(m_applicationId);
    m_bus.disconnect(QString(), own.path, own.interface, kMember, this, SLOT(onAnnouncement(QDBusMessage)));
    m_bus.unregisterService(own.instancesName);
}

bool SiblingAnnouncerDBus::listen()
{
    if (!m_bus.isConnected()) {
        logging::warning(lcPlatform(), kClass,
            QStringLiteral("no session bus, so other instances are neither heard nor told: %1")
                .arg(m_bus.lastError().message()));
        return false;
    }
    const auto own = SiblingAnnouncementAddress::forApplication(m_applicationId);
    if (!m_bus.connect(QString(), own.path, own.interface, kMember, this, SLOT(onAnnouncement(QDBusMessage)))) {
        logging::warning(lcPlatform(), kClass,
            QStringLiteral("cannot hear announcements of %1: %2").arg(m_applicationId, m_bus.lastError().message()));
        return false;
    }
    // The match rule is in place before this instance can be found, so a launch after this one is
    // never missed.
    roundTrip(m_bus);
    const auto queued = m_bus.interface()->registerService(
        own.instancesName, QDBusConnectionInterface::QueueService, QDBusConnectionInterface::DontAllowReplacement);
    if (!queued.isValid())
        logging::warning(lcPlatform(), kClass,
            QStringLiteral("later launches will not find this instance: %1").arg(queued.error().message()));
    m_listening = true;
    return true;
}

void SiblingAnnouncerDBus::announceLaunch()
{
    if (m_listening)
        return;
    if (m_applicationId.isEmpty()) {
        logging::warning(lcPlatform(), kClass, QStringLiteral("no application identifier; nothing to announce"));
        return;
    }
    if (!listen())
        return;
    const auto own = SiblingAnnouncementAddress::forApplication(m_applicationId);
    QList<Instance> others = otherInstances(own);
    std::optional<SiblingAnnouncementAddress> sibling;
    if (!m_siblingId.isEmpty()) {
        sibling = SiblingAnnouncementAddress::forApplication(m_siblingId);
        others += otherInstances(*sibling);
    }
    if (others.isEmpty())
        return;
    post(own);
    if (sibling)
        post(*sibling);
    for (const Instance &other : others) {
        if (askToTerminate(m_bus, other.connection, other.pid, m_allowedUid))
            logging::info(lcPlatform(), kClass, QStringLiteral("asked the older instance %1 to quit").arg(other.pid));
    }
}

bool SiblingAnnouncerDBus::olderInstancesRunning() const
{
    if (!m_listening)
        return false;
    return !otherInstances(SiblingAnnouncementAddress::forApplication(m_applicationId)).isEmpty()
        || (!m_siblingId.isEmpty()
            && !otherInstances(SiblingAnnouncementAddress::forApplication(m_siblingId)).isEmpty());
}

QList<SiblingAnnouncerDBus::Instance> SiblingAnnouncerDBus::otherInstances(
    const SiblingAnnouncementAddress &address) const
{
    QDBusMessage list
        = QDBusMessage::createMethodCall(kBusService, kBusPath, kBusService, QStringLiteral("ListQueuedOwners"));
    list << address.instancesName;
    const QDBusMessage reply = m_bus.call(list);
    // NameHasNoOwner: nobody runs.
    if (reply.type() != QDBusMessage::ReplyMessage)
        return {};
    QList<Instance> instances;
    for (const QString &connection : reply.arguments().value(0).toStringList()) {
        if (connection == m_bus.baseService())
            continue;
        const QDBusReply<uint> uid = m_bus.interface()->serviceUid(connection);
        const QDBusReply<uint> pid = m_bus.interface()->servicePid(connection);
        if (!uid.isValid() || uid.value() != m_allowedUid || !pid.isValid())
            continue;
        const bool known = std::any_of(
            instances.cbegin(), instances.cend(), [&](const Instance &other) { return other.pid == pid.value(); });
        if (QString::number(pid.value()) != m_ownPid && !known)
            instances << Instance { connection, pid.value() };
    }
    return instances;
}

void SiblingAnnouncerDBus::post(const SiblingAnnouncementAddress &address) const
{
    QDBusMessage announcement = QDBusMessage::createSignal(address.path, address.interface, kMember);
    announcement << m_ownPid;
    if (!m_bus.send(announcement))
        logging::warning(lcPlatform(), kClass,
            QStringLiteral("could not announce on %1: %2").arg(address.interface, m_bus.lastError().message()));
}

bool SiblingAnnouncerDBus::askToTerminate(
    const QDBusConnection &bus, const QString &connection, qint64 pid, uid_t allowedUid)
{
    if (pid <= 0)
        return false;
    const int handle = ::pidfd_open(static_cast<pid_t>(pid), 0);
    if (handle < 0)
        return false;
    // Both checked after the pidfd is open: from then on the pid names the process the pidfd holds.
    // A connection that has gone, or now answers with another pid, means the pid was freed and
    // taken again before the pidfd was opened.
    const QDBusReply<uint> stillThere = bus.interface()->servicePid(connection);
    struct stat owner
    {
    };
    const QByteArray procPath = "/proc/" + QByteArray::number(pid);
    const bool same = stillThere.isValid() && qint64(stillThere.value()) == pid
        && ::stat(procPath.constData(), &owner) == 0 && owner.st_uid == allowedUid;
    const bool sent = same && ::pidfd_send_signal(handle, SIGTERM, nullptr, 0) == 0;
    ::close(handle);
    return sent;
}

void SiblingAnnouncerDBus::onAnnouncement(const QDBusMessage &message)
{
    const QVariantList arguments = message.arguments();
    if (arguments.size() != 1 || arguments.constFirst().metaType() != QMetaType::fromType<QString>())
        return;
    const QString pid = arguments.constFirst().toString();
    if (pid == m_ownPid)
        return;
    if (!sentByUser(message, m_bus, m_allowedUid)) {
        logging::warning(lcPlatform(), kClass,
            QStringLiteral("ignored an announcement from %1: it does not run as this user").arg(message.service()));
        return;
    }
    logging::info(lcPlatform(), kClass, QStringLiteral("instance %1 was launched; this one quits").arg(pid));
    Q_EMIT otherInstanceLaunched();
}

std::unique_ptr<InstanceAnnouncements> makeInstanceAnnouncements(
    const QString &applicationId, const QString &siblingId, QObject *parent)
{
    return std::make_unique<SiblingAnnouncerDBus>(
        QDBusConnection::sessionBus(), applicationId, siblingId, ::getuid(), parent);
}

} // namespace lumack::platform
