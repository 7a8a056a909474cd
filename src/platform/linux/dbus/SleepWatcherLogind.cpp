#include "platform/linux/dbus/SleepWatcherLogind.h"

#include "platform/linux/dbus/DBusNames.h"
#include "signals/Tasks.h"

#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace lumack::platform {

SleepWatcherLogind::SleepWatcherLogind(QDBusConnection systemBus, QObject *parent)
    : QObject(parent)
    , m_bus(std::move(systemBus))
{
    if (!m_bus.isConnected()
        || !m_bus.connect(dbus::kLogindService, dbus::kLogindPath, dbus::kLogindManager,
            QStringLiteral("PrepareForSleep"), this, SLOT(onPrepareForSleep(bool)))) {
        m_trouble.report(QStringLiteral("cannot watch logind for sleep; sleep and wake are not seen"));
        return;
    }
    takeInhibitor();
}

void SleepWatcherLogind::takeInhibitor()
{
    if (m_inhibitor.isValid() || m_taking)
        return;
    m_taking = true;
    const QDBusMessage call = QDBusMessage::createMethodCall(dbus::kLogindService, dbus::kLogindPath,
                                  dbus::kLogindManager, QStringLiteral("Inhibit"))
        << QStringLiteral("sleep") << QStringLiteral("Lumack")
        << QStringLiteral("Recording the end of the usage session before sleep") << QStringLiteral("delay");
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher] {
        watcher->deleteLater();
        m_taking = false;
        const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *watcher;
        if (reply.isError() || !reply.value().isValid()) {
            m_trouble.report(QStringLiteral("no sleep delay inhibitor, sleep may come before its handling: ")
                + reply.error().message());
            return;
        }
        m_trouble.reset();
        // An inhibitor granted after sleep was announced would hold the machine back until logind's
        // delay runs out: the will-sleep handling has already run, so it is let go at once (by
        // dropping the reply), and the wake takes a new one.
        if (!m_sleeping)
            m_inhibitor = reply.value();
    });
}

void SleepWatcherLogind::onPrepareForSleep(bool start)
{
    m_sleeping = start;
    if (!start) {
        Q_EMIT didWake();
        takeInhibitor();
        return;
    }
    Q_EMIT willSleep();
    // A wake that overtook this release (an aborted sleep) keeps the inhibitor still held.
    tasks::runOnMainThread(this, [this] {
        if (m_sleeping)
            m_inhibitor = QDBusUnixFileDescriptor();
    });
}

} // namespace lumack::platform
