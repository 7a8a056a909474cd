#pragma once

#include "platform/linux/dbus/LogindInhibitor.h"
#include "platform/linux/desktop/DesktopEntryIndex.h"
#include "signals/Logging.h"
#include "signals/SignalProbes.h"

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QObject>

#include <functional>
#include <memory>
#include <sys/types.h>

namespace lumack::platform {

/// Who keeps this user's display awake, asked of logind (inhibitors whose "what" includes "idle"
/// in mode "block") and then of the GNOME session manager (inhibitors with the idle flag, 8).
///
/// The first such inhibitor of this OS user decides; logind's inhibitors of other users (another
/// seat's player, a system daemon) are passed over, since they do not keep this user's session
/// awake. Its owner is named by its installed application: the desktop entry matching the
/// inhibitor's who/app id, else the entry of the inhibiting process, else the who/app id text
/// itself. An inhibitor that cannot be named this way gives no owner, and later inhibitors are not
/// examined. An absent or failing service counts as no inhibitor and is reported in one line.
///
/// Never blocks: the services are asked asynchronously and `displaySleepAssertionOwner` returns
/// the answer to the last question that was completed, asking anew when no question is in flight.
/// So an inhibitor is seen by the tick after the one that asked, and a slow service costs a tick
/// nothing. The first question goes out at construction. Lives on one thread with an event loop,
/// which delivers the answers.
class PowerAssertionProbeDBus final : public signals::PowerAssertionProbe
{
public:
    PowerAssertionProbeDBus(
        QDBusConnection systemBus, QDBusConnection sessionBus, std::shared_ptr<DesktopEntryIndex> index);
    ~PowerAssertionProbeDBus() override;

    std::optional<QString> displaySleepAssertionOwner() override;

    /// True from asking until the services have answered (or failed, or timed out).
    bool isAsking() const { return m_asking; }

    static constexpr int kCallTimeoutMs = 5000;

private:
    /// Set when a matching inhibitor was found; its inner value is the owner, if it can be named.
    using Decision = std::optional<std::optional<QString>>;

    void ask();
    void askLogind();
    void askGnomeSession();
    void askGnomeInhibitors(const QList<QDBusObjectPath> &paths);
    void answer(std::optional<QString> owner);
    void whenFinished(const QDBusPendingCall &call, std::function<void(const QDBusPendingCall &)> handler);
    QDBusPendingCall callAsync(QDBusConnection &bus, const QString &service, const QString &path,
        const QString &interface, const char *method);
    Decision decideLogind(const QList<LogindInhibitor> &inhibitors);
    std::optional<QString> ownerName(const QString &appId, pid_t pid);

    QDBusConnection m_systemBus;
    QDBusConnection m_sessionBus;
    std::shared_ptr<DesktopEntryIndex> m_index;
    logging::OnceLine m_logindTrouble { lcPlatform(), "PowerAssertionProbeDBus" };
    logging::OnceLine m_gnomeTrouble { lcPlatform(), "PowerAssertionProbeDBus" };
    bool m_asking = false;
    std::optional<QString> m_lastAnswer;
    /// Parent of the watchers of calls in flight. Declared last so that it goes first: an answer
    /// never reaches a probe that is being destroyed.
    std::unique_ptr<QObject> m_calls = std::make_unique<QObject>();
};

} // namespace lumack::platform
