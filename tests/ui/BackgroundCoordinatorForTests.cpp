// TEMPORARY: the background coordinator's implementation is written on another branch. This
// stand-in follows the header's contract closely enough for the user-interface tests and goes
// away when the real implementation is linked.

#include "app/BackgroundCoordinator.h"

namespace lumack::app {

namespace {
const QString kConsentShownKey = QStringLiteral("Pellam.computerUsageConsentShown");
const QString kComputerUsageKey = QStringLiteral("Pellam.computerUsageEnabled");
const QString kPromptAnsweredKey = QStringLiteral("Pellam.launchAtLoginPromptAnswered");
const QString kLaunchAtLoginKey = QStringLiteral("Pellam.launchAtLoginEnabled");
} // namespace

BackgroundCoordinator::BackgroundCoordinator(QSettings &settings, platform::LoginItems &loginItems, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_loginItems(loginItems)
    , m_computerUsageConsentShown(settings.value(kConsentShownKey, false).toBool())
    , m_loginItemRequiresApproval(loginItems.status() == platform::LoginItemStatus::RequiresApproval)
    , m_launchAtLoginPromptAnswered(settings.value(kPromptAnsweredKey, false).toBool())
    , m_computerUsageEnabled(settings.value(kComputerUsageKey, false).toBool())
    , m_launchAtLoginEnabled(loginItems.status() == platform::LoginItemStatus::Enabled)
{ }

void BackgroundCoordinator::setCurrentUser(const std::optional<QUuid> &userId)
{
    if (userId == m_currentUserId) {
        applyEngineState();
        return;
    }
    m_currentUserId = userId;
    Q_EMIT currentUserIdChanged(userId);
    Q_EMIT changed();
    if (userId && !m_computerUsageConsentShown) {
        m_computerUsageConsentShown = true;
        m_settings.setValue(kConsentShownKey, true);
        Q_EMIT computerUsageConsentShownChanged(true);
        Q_EMIT changed();
        setComputerUsageEnabled(true);
    }
    refreshLoginItemStatus();
    applyEngineState();
}

void BackgroundCoordinator::setComputerUsageEnabled(bool enabled)
{
    m_settings.setValue(kComputerUsageKey, enabled);
    if (enabled != m_computerUsageEnabled) {
        m_computerUsageEnabled = enabled;
        Q_EMIT computerUsageEnabledChanged(enabled);
        Q_EMIT changed();
    }
    applyEngineState();
}

void BackgroundCoordinator::refreshLoginItemStatus()
{
    const platform::LoginItemStatus status = m_loginItems.status();
    const bool enabled = status == platform::LoginItemStatus::Enabled;
    const bool approval = status == platform::LoginItemStatus::RequiresApproval;
    if (enabled != m_launchAtLoginEnabled) {
        m_launchAtLoginEnabled = enabled;
        Q_EMIT launchAtLoginEnabledChanged(enabled);
        Q_EMIT changed();
    }
    if (approval != m_loginItemRequiresApproval) {
        m_loginItemRequiresApproval = approval;
        Q_EMIT loginItemRequiresApprovalChanged(approval);
        Q_EMIT changed();
    }
}

void BackgroundCoordinator::setLaunchAtLogin(bool enabled, bool openSettingsIfNeeded)
{
    const platform::LoginItemStatus status = m_loginItems.status();
    QString error;
    bool ok = true;
    if (enabled && status != platform::LoginItemStatus::Enabled)
        ok = m_loginItems.registerApplication(&error);
    else if (!enabled
        && (status == platform::LoginItemStatus::Enabled || status == platform::LoginItemStatus::RequiresApproval))
        ok = m_loginItems.unregisterApplication(&error);
    refreshLoginItemStatus();
    const std::optional<QString> newError = ok ? std::nullopt : std::optional<QString>(error);
    if (newError != m_loginItemError) {
        m_loginItemError = newError;
        Q_EMIT loginItemErrorChanged(newError);
        Q_EMIT changed();
    }
    m_settings.setValue(kLaunchAtLoginKey, ok ? enabled : m_launchAtLoginEnabled);
    if (ok && enabled && openSettingsIfNeeded && m_loginItemRequiresApproval)
        m_loginItems.openSettings();
}

void BackgroundCoordinator::answerLaunchAtLoginPrompt(bool enabled)
{
    setLaunchAtLogin(enabled, true);
    if (m_loginItemError || m_launchAtLoginEnabled != enabled)
        return;
    m_settings.setValue(kPromptAnsweredKey, true);
    if (!m_launchAtLoginPromptAnswered) {
        m_launchAtLoginPromptAnswered = true;
        Q_EMIT launchAtLoginPromptAnsweredChanged(true);
        Q_EMIT changed();
    }
}

void BackgroundCoordinator::applyEngineState()
{
    if (m_engineHook)
        m_engineHook(m_currentUserId, m_computerUsageEnabled && m_computerUsageConsentShown);
}

} // namespace lumack::app
