#pragma once

#include "platform/linux/DesktopEntryIndex.h"
#include "signals/Logging.h"
#include "signals/SignalProbes.h"

#include <QDBusConnection>

#include <memory>
#include <sys/types.h>

namespace lumack::platform {

/// Who keeps the display awake, asked of logind (inhibitors whose "what" includes "idle" in mode
/// "block") and then of the GNOME session manager (inhibitors with the idle flag, 8).
///
/// The first such inhibitor decides. Its owner is named by its installed application: the desktop
/// entry matching the inhibitor's who/app id, else the entry of the inhibiting process; else, for a
/// process of this user, the who/app id text itself. An inhibitor that cannot be named this way (a
/// system daemon of another user without a desktop entry) gives no owner, and later inhibitors are
/// not examined. An absent or failing service counts as no inhibitor and is reported in one line.
///
/// Synchronous D-Bus calls on the calling thread, each bounded by a short timeout.
class PowerAssertionProbeDBus final : public signals::PowerAssertionProbe
{
public:
    PowerAssertionProbeDBus(
        QDBusConnection systemBus, QDBusConnection sessionBus, std::shared_ptr<DesktopEntryIndex> index);

    std::optional<QString> displaySleepAssertionOwner() override;

    static constexpr int kCallTimeoutMs = 500;

private:
    /// Set when a matching inhibitor was found; its inner value is the owner, if it can be named.
    using Decision = std::optional<std::optional<QString>>;

    Decision fromLogind();
    Decision fromGnomeSession();
    std::optional<QString> ownerName(const QString &appId, pid_t pid, std::optional<uid_t> uid);

    QDBusConnection m_systemBus;
    QDBusConnection m_sessionBus;
    std::shared_ptr<DesktopEntryIndex> m_index;
    logging::OnceLine m_logindTrouble { lcPlatform(), "PowerAssertionProbeDBus" };
    logging::OnceLine m_gnomeTrouble { lcPlatform(), "PowerAssertionProbeDBus" };
};

} // namespace lumack::platform
