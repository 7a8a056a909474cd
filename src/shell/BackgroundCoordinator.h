#pragma once

#include "platform/LoginItems.h"

#include <QObject>
#include <QSettings>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

namespace lumack::shell {

/// Decides whether the application records in the background: the user's recording consent (a
/// preference, recorded without a dialog at the first sign-in on this machine) and the start at
/// login. Hands the signed-in user and the effective recording flag to `engineHook`.
///
/// Main thread only. `settings` and `loginItems` must outlive it. Every change of a published value
/// emits its own signal and then `changed()`, so a view that observes only `changed()` is refreshed.
class BackgroundCoordinator final : public QObject
{
    Q_OBJECT
public:
    /// Receives the signed-in user (none: signed out) and whether recording is enabled for them.
    using EngineHook = std::function<void(const std::optional<QUuid> &userId, bool enabled)>;

    /// Reads the three stored preferences and the login-item status.
    BackgroundCoordinator(QSettings &settings, platform::LoginItems &loginItems, QObject *parent = nullptr);

    const std::optional<QUuid> &currentUserId() const { return m_currentUserId; }
    bool computerUsageConsentShown() const { return m_computerUsageConsentShown; }
    /// The system's description of the last failed change of the start at login.
    const std::optional<QString> &loginItemError() const { return m_loginItemError; }
    bool loginItemRequiresApproval() const { return m_loginItemRequiresApproval; }
    bool launchAtLoginPromptAnswered() const { return m_launchAtLoginPromptAnswered; }
    bool computerUsageEnabled() const { return m_computerUsageEnabled; }
    bool launchAtLoginEnabled() const { return m_launchAtLoginEnabled; }

    void setEngineHook(EngineHook hook) { m_engineHook = std::move(hook); }

    /// Called with every change of the signed-in user; the first sign-in records the consent.
    void setCurrentUser(const std::optional<QUuid> &userId);
    void setComputerUsageEnabled(bool enabled);
    /// Reads the login-item status again (the panel calls it each time its prompt is shown).
    void refreshLoginItemStatus();
    void setLaunchAtLogin(bool enabled, bool openSettingsIfNeeded);
    /// The panel's launch-at-login prompt: false for "안 함", true for "자동 실행". The prompt counts as
    /// answered only when the system is left in the chosen state.
    void answerLaunchAtLoginPrompt(bool enabled);

Q_SIGNALS:
    void currentUserIdChanged(const std::optional<QUuid> &userId);
    void computerUsageConsentShownChanged(bool shown);
    void loginItemErrorChanged(const std::optional<QString> &error);
    void loginItemRequiresApprovalChanged(bool requiresApproval);
    void launchAtLoginPromptAnsweredChanged(bool answered);
    void computerUsageEnabledChanged(bool enabled);
    void launchAtLoginEnabledChanged(bool enabled);
    /// After any of the signals above.
    void changed();

private:
    void applyEngineState();
    /// Sets `field` and emits `signal` with it, then `changed()`; nothing when it already holds `value`.
    template<typename Value, typename Signal> void publish(Value &field, const Value &value, Signal signal);

    QSettings &m_settings;
    platform::LoginItems &m_loginItems;
    std::optional<QUuid> m_currentUserId;
    bool m_computerUsageConsentShown = false;
    std::optional<QString> m_loginItemError;
    bool m_loginItemRequiresApproval = false;
    bool m_launchAtLoginPromptAnswered = false;
    bool m_computerUsageEnabled = false;
    bool m_launchAtLoginEnabled = false;
    EngineHook m_engineHook;
};

} // namespace lumack::shell
