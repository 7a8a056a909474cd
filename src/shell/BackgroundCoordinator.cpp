#include "shell/BackgroundCoordinator.h"

#include "signals/SettingsFlag.h"
#include "signals/WireIdentifiers.h"

namespace lumack::shell {

namespace wire = signals::wire;
using platform::LoginItemStatus;

BackgroundCoordinator::BackgroundCoordinator(QSettings &settings, platform::LoginItems &loginItems, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_loginItems(loginItems)
{
    const LoginItemStatus status = m_loginItems.status();
    m_computerUsageConsentShown = signals::settingsFlag(m_settings, wire::kComputerUsageConsentShownKey);
    m_loginItemRequiresApproval = status == LoginItemStatus::RequiresApproval;
    m_launchAtLoginPromptAnswered = signals::settingsFlag(m_settings, wire::kLaunchAtLoginPromptAnsweredKey);
    m_computerUsageEnabled = signals::settingsFlag(m_settings, wire::kComputerUsageEnabledKey);
    m_launchAtLoginEnabled = status == LoginItemStatus::Enabled;
}

template<typename Value, typename Signal>
void BackgroundCoordinator::publish(Value &field, const Value &value, Signal signal)
{
    if (field == value)
        return;
    field = value;
    Q_EMIT(this->*signal)(field);
    Q_EMIT changed();
}

void BackgroundCoordinator::setCurrentUser(const std::optional<QUuid> &userId)
{
    if (userId == m_currentUserId) {
        applyEngineState();
        return;
    }
    publish(m_currentUserId, userId, &BackgroundCoordinator::currentUserIdChanged);
    if (!userId) {
        refreshLoginItemStatus();
        applyEngineState();
        return;
    }
    if (!m_computerUsageConsentShown) {
        publish(m_computerUsageConsentShown, true, &BackgroundCoordinator::computerUsageConsentShownChanged);
        m_settings.setValue(wire::kComputerUsageConsentShownKey, true);
        setComputerUsageEnabled(true);
    }
    refreshLoginItemStatus();
    applyEngineState();
}

void BackgroundCoordinator::applyEngineState()
{
    if (m_engineHook)
        m_engineHook(m_currentUserId, m_computerUsageEnabled && m_computerUsageConsentShown);
}

void BackgroundCoordinator::setComputerUsageEnabled(bool enabled)
{
    publish(m_computerUsageEnabled, enabled, &BackgroundCoordinator::computerUsageEnabledChanged);
    m_settings.setValue(wire::kComputerUsageEnabledKey, enabled);
    applyEngineState();
}

void BackgroundCoordinator::refreshLoginItemStatus()
{
    const LoginItemStatus status = m_loginItems.status();
    publish(m_launchAtLoginEnabled, status == LoginItemStatus::Enabled,
        &BackgroundCoordinator::launchAtLoginEnabledChanged);
    publish(m_loginItemRequiresApproval, status == LoginItemStatus::RequiresApproval,
        &BackgroundCoordinator::loginItemRequiresApprovalChanged);
}

void BackgroundCoordinator::setLaunchAtLogin(bool enabled, bool openSettingsIfNeeded)
{
    const LoginItemStatus status = m_loginItems.status();
    bool succeeded = true;
    QString error;
    if (enabled && status != LoginItemStatus::Enabled)
        succeeded = m_loginItems.registerApplication(&error);
    else if (!enabled && (status == LoginItemStatus::Enabled || status == LoginItemStatus::RequiresApproval))
        succeeded = m_loginItems.unregisterApplication(&error);

    refreshLoginItemStatus();
    if (!succeeded) {
        // Not retried: the panel shows that it failed, and the stored value follows the system's.
        publish(m_loginItemError, std::optional<QString>(error), &BackgroundCoordinator::loginItemErrorChanged);
        m_settings.setValue(wire::kLaunchAtLoginEnabledKey, m_launchAtLoginEnabled);
        return;
    }
    publish(m_loginItemError, std::optional<QString>(), &BackgroundCoordinator::loginItemErrorChanged);
    m_settings.setValue(wire::kLaunchAtLoginEnabledKey, enabled);
    if (enabled && openSettingsIfNeeded && m_loginItemRequiresApproval)
        m_loginItems.openSettings();
}

void BackgroundCoordinator::answerLaunchAtLoginPrompt(bool enabled)
{
    setLaunchAtLogin(enabled, true);
    // The prompt stays after a failure, and while the system waits for the user's approval.
    if (m_loginItemError || m_launchAtLoginEnabled != enabled)
        return;
    publish(m_launchAtLoginPromptAnswered, true, &BackgroundCoordinator::launchAtLoginPromptAnsweredChanged);
    m_settings.setValue(wire::kLaunchAtLoginPromptAnsweredKey, true);
}

} // namespace lumack::shell
