#include "platform/linux/wayland/InputActivityProbeMutter.h"

#include "platform/linux/dbus/DBusCalls.h"
#include "platform/linux/dbus/DBusNames.h"

#include <QDBusMessage>
#include <QDBusPendingReply>

#include <algorithm>

namespace lumack::platform {
namespace {

/// Receives the monitor's WatchFired signal for the probe; Qt D-Bus delivers signals to slots only.
class WatchFiredReceiver final : public QObject
{
    Q_OBJECT

public:
    WatchFiredReceiver(QObject *parent, std::function<void(uint)> onFired)
        : QObject(parent)
        , m_onFired(std::move(onFired))
    { }

public Q_SLOTS:
    void watchFired(uint id) { m_onFired(id); }

private:
    std::function<void(uint)> m_onFired;
};

QDBusMessage monitorCall(const char *method, const QVariantList &arguments = {})
{
    QDBusMessage message = QDBusMessage::createMethodCall(dbus::kMutterIdleMonitorService, dbus::kMutterIdleMonitorPath,
        dbus::kMutterIdleMonitor, QString::fromLatin1(method));
    message.setArguments(arguments);
    return message;
}

} // namespace

InputActivityProbeMutter::InputActivityProbeMutter(QDBusConnection sessionBus)
    : m_bus(std::move(sessionBus))
{
    auto *receiver = new WatchFiredReceiver(m_calls.get(), [this](uint id) { onWatchFired(id); });
    m_bus.connect(dbus::kMutterIdleMonitorService, dbus::kMutterIdleMonitorPath, dbus::kMutterIdleMonitor,
        QStringLiteral("WatchFired"), receiver, SLOT(watchFired(uint)));
    logging::info(lcPlatform(), "InputActivityProbeMutter", QStringLiteral("input from Mutter's idle monitor"));
    askIdleTime();
    armActiveWatch();
}

InputActivityProbeMutter::~InputActivityProbeMutter()
{
    if (m_activeWatch != 0)
        m_bus.asyncCall(monitorCall("RemoveWatch", { m_activeWatch }), kCallTimeoutMs);
}

double InputActivityProbeMutter::secondsNow() const
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void InputActivityProbeMutter::askIdleTime()
{
    if (m_askingIdleTime)
        return;
    m_askingIdleTime = true;
    const double askedAt = secondsNow();
    whenFinished(m_calls.get(), m_bus.asyncCall(monitorCall("GetIdletime"), kCallTimeoutMs),
        [this, askedAt](const QDBusPendingCall &finished) {
            m_askingIdleTime = false;
            const QDBusPendingReply<quint64> reply = finished;
            if (reply.isError()) {
                m_unavailable.report(QStringLiteral("Mutter's idle monitor does not answer (%1); reporting no input")
                                         .arg(reply.error().message()));
                m_lastInputAt.reset();
                m_drops.restart();
                return;
            }
            m_unavailable.reset();
            // Dated at the question: the monitor read its clock between question and answer, so the
            // last input is placed at most one round trip too early.
            const double idle = static_cast<double>(reply.value()) / 1000.0;
            m_drops.observe(idle, askedAt);
            m_lastInputAt = std::max(m_lastInputAt.value_or(askedAt - idle), askedAt - idle);
        });
}

void InputActivityProbeMutter::armActiveWatch()
{
    if (m_activeWatch != 0 || m_armingWatch)
        return;
    m_armingWatch = true;
    whenFinished(m_calls.get(), m_bus.asyncCall(monitorCall("AddUserActiveWatch"), kCallTimeoutMs),
        [this](const QDBusPendingCall &finished) {
            m_armingWatch = false;
            const QDBusPendingReply<uint> reply = finished;
            if (!reply.isError())
                m_activeWatch = reply.value();
        });
}

void InputActivityProbeMutter::onWatchFired(uint id)
{
    if (id == 0 || id != m_activeWatch)
        return;
    // A user-active watch fires once and is gone; the next snapshot arms a new one, so continuous
    // input costs one signal per tick, not one per event.
    m_activeWatch = 0;
    ++m_watchFires;
    m_lastInputAt = std::max(m_lastInputAt.value_or(0.0), secondsNow());
}

signals::InputSnapshot InputActivityProbeMutter::snapshot()
{
    signals::InputSnapshot result;
    if (m_lastInputAt) {
        result.secondsSinceLastInput = std::max(0.0, secondsNow() - *m_lastInputAt);
        result.cumulativeInputCount = m_drops.count() + m_watchFires;
    }
    askIdleTime();
    armActiveWatch();
    return result;
}

} // namespace lumack::platform

#include "InputActivityProbeMutter.moc"
