#pragma once

#include "platform/ApplicationActivations.h"
#include "platform/linux/desktop/DesktopEntryIndex.h"

#include <memory>
#include <optional>

namespace lumack::platform {

/// The focused window's application as a source reports it (an app id, a window class), named by
/// the installed desktop entries, and the switches between applications announced to a listener.
/// Shared by the frontmost-application sources that are told of focus changes; used on their thread.
class ActiveAppTracker
{
public:
    explicit ActiveAppTracker(std::shared_ptr<DesktopEntryIndex> index)
        : m_index(std::move(index))
    { }

    /// The focus moved to a window of `appId` (a desktop-file id with or without ".desktop", or a
    /// Wayland app id) and `windowClass`; both empty when no window has the focus. Announces a
    /// switch when the application differs from the one before.
    void focusMoved(const QString &appId, const QString &windowClass);
    /// `bundleId`: the desktop entry matching the app id (by id, StartupWMClass or Name), else the
    /// one matching the window class, else the app id or class itself; `appName`: that entry's
    /// localized Name, else the same text. Nothing when no window has the focus.
    std::optional<signals::FrontmostApp> current() const;
    void setListener(ApplicationActivations::Listener listener) { m_listener = std::move(listener); }

private:
    std::shared_ptr<DesktopEntryIndex> m_index;
    QString m_appId;
    QString m_windowClass;
    ApplicationActivations::Listener m_listener;
};

} // namespace lumack::platform
