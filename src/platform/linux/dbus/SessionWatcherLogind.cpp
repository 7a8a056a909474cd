#include "platform/linux/dbus/SessionWatcherLogind.h"

#include "platform/linux/dbus/DBusNames.h"

#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

#include <unistd.h>

namespace lumack::platform {

SessionWatcherLogind::SessionWatcherLogind(QDBusConnection systemBus, QObject *parent)
    : QObject(parent)
    , m_bus(std::move(systemBus))
{
    if (!m_bus.isConnected()) {
        m_trouble.report(QStringLiteral("no system bus; session switches and locks are not seen"));
        return;
    }
    findSession(true);
}

void SessionWatcherLogind::findSession(bool byProcess)
{
    const QString sessionId = qEnvironmentVariable("XDG_SESSION_ID");
    if (!byProcess && sessionId.isEmpty()) {
        m_trouble.report(QStringLiteral("this process belongs to no login session; switches and locks are not seen"));
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(dbus::kLogindService, dbus::kLogindPath, dbus::kLogindManager,
        byProcess ? QStringLiteral("GetSessionByPID") : QStringLiteral("GetSession"));
    if (byProcess)
        call << static_cast<uint>(::getpid());
    else
        call << sessionId;
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, byProcess] {
        watcher->deleteLater();
        const QDBusPendingReply<QDBusObjectPath> reply = *watcher;
        if (reply.isValid() && !reply.value().path().isEmpty())
            watch(reply.value().path());
        else if (byProcess)
            findSession(false);
        else
            m_trouble.report(QStringLiteral("logind knows no session of this process: ") + reply.error().message());
    });
}

void SessionWatcherLogind::watch(const QString &path)
{
    m_sessionPath = path;
    m_bus.connect(dbus::kLogindService, path, dbus::kProperties, QStringLiteral("PropertiesChanged"), this,
        SLOT(onPropertiesChanged(QString, QVariantMap, QStringList)));
    readAll();
}

void SessionWatcherLogind::readAll()
{
    const QDBusMessage call = QDBusMessage::createMethodCall(
                                  dbus::kLogindService, m_sessionPath, dbus::kProperties, QStringLiteral("GetAll"))
        << dbus::kLogindSession;
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher] {
        watcher->deleteLater();
        const QDBusPendingReply<QVariantMap> reply = *watcher;
        if (reply.isValid())
            apply(reply.value());
        Q_EMIT ready();
    });
}

void SessionWatcherLogind::onPropertiesChanged(
    const QString &interface, const QVariantMap &changed, const QStringList &invalidated)
{
    if (interface != dbus::kLogindSession)
        return;
    apply(changed);
    if (invalidated.contains(QStringLiteral("Active")) || invalidated.contains(QStringLiteral("LockedHint")))
        readAll();
}

void SessionWatcherLogind::apply(const QVariantMap &properties)
{
    const bool wasActive = m_active;
    const bool wasAway = !m_active || m_locked;
    if (const auto active = properties.constFind(QStringLiteral("Active")); active != properties.cend())
        m_active = active->toBool();
    if (const auto locked = properties.constFind(QStringLiteral("LockedHint")); locked != properties.cend())
        m_locked = locked->toBool();
    const bool away = !m_active || m_locked;
    if (away && !wasAway)
        Q_EMIT resigned();
    else if (!away && wasAway)
        Q_EMIT activated();
    if (wasActive && !m_active)
        Q_EMIT switchedAway();
}

} // namespace lumack::platform
