#include "platform/linux/wayland/CompositorFocusReports.h"

#include "platform/linux/dbus/DBusCalls.h"
#include "platform/linux/dbus/DBusNames.h"

#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>

namespace lumack::platform {
namespace {

/// The object the compositor's helper calls. Its one slot is the D-Bus method; Qt D-Bus exports
/// slots only, and the context gives the caller's unique name.
class FocusReportObject final : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "app.lumack.FocusReport")

public:
    FocusReportObject(QObject *parent, CompositorFocusReports *reports)
        : QObject(parent)
        , m_reports(reports)
    { }

public Q_SLOTS:
    void ActiveWindowChanged(const QString &appId, const QString &windowClass)
    {
        if (!m_reports->onReport(message().service(), appId, windowClass))
            sendErrorReply(QDBusError::AccessDenied, QStringLiteral("only the compositor reports the focus"));
    }

private:
    CompositorFocusReports *m_reports;
};

} // namespace

CompositorFocusReports::CompositorFocusReports(
    QDBusConnection bus, QString compositorService, const char *logSource, Report report, OwnerChanged ownerChanged)
    : m_bus(std::move(bus))
    , m_service(std::move(compositorService))
    , m_report(std::move(report))
    , m_ownerChanged(std::move(ownerChanged))
    , m_refusal(lcPlatform(), logSource)
{
    auto *watcher
        = new QDBusServiceWatcher(m_service, m_bus, QDBusServiceWatcher::WatchForOwnerChange, m_objects.get());
    QObject::connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, m_objects.get(),
        [this](const QString &, const QString &, const QString &newOwner) {
            m_ownerKnown = true;
            setOwner(newOwner, true);
        });
    QDBusMessage getOwner = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
        QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("org.freedesktop.DBus"),
        QStringLiteral("GetNameOwner"));
    getOwner.setArguments({ m_service });
    whenFinished(m_objects.get(), m_bus.asyncCall(getOwner), [this](const QDBusPendingCall &finished) {
        // An owner change seen in the meantime is newer than this answer.
        if (m_ownerKnown)
            return;
        m_ownerKnown = true;
        const QDBusPendingReply<QString> reply = finished;
        setOwner(reply.isError() ? QString() : reply.value(), false);
    });
    m_registered = m_bus.registerObject(
        dbus::kFocusReportPath, new FocusReportObject(m_objects.get(), this), QDBusConnection::ExportAllSlots);
}

CompositorFocusReports::~CompositorFocusReports()
{
    if (m_registered)
        m_bus.unregisterObject(dbus::kFocusReportPath);
}

void CompositorFocusReports::setOwner(const QString &owner, bool announce)
{
    if (owner == m_owner)
        return;
    m_owner = owner;
    if (announce && m_ownerChanged)
        m_ownerChanged(owner);
}

bool CompositorFocusReports::onReport(const QString &sender, const QString &appId, const QString &windowClass)
{
    if (m_owner.isEmpty() || sender != m_owner) {
        ++m_refused;
        m_refusal.report(
            QStringLiteral("refused a focus report from %1, which does not own %2").arg(sender, m_service));
        return false;
    }
    m_report(appId, windowClass);
    return true;
}

} // namespace lumack::platform

#include "CompositorFocusReports.moc"
