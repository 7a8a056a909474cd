#pragma once

#include "ui/MenuPanel.h"

#include <QLabel>
#include <QWidget>

#include <functional>

namespace lumack::shell {
class UpdaterController;
}

namespace lumack::ui {

/// The application's one regular window, titled "Lumack": the panel, for signing in and answering
/// the launch-at-login prompt. Where the desktop shows tray icons it closes itself once set-up is
/// complete (signed in and the prompt answered):
/// - at its first appearance in the process, when set-up is already complete then — so a start at
///   login with everything set up shows no window; later appearances (the user opening it again)
///   stay;
/// - whenever set-up becomes complete while it is shown.
/// Where no tray icon can be shown the window is the only way to the panel: it never closes itself,
/// and a caption line under the panel says that the status lives in this window. Whether a tray is
/// shown is asked at each of these moments, so a tray host that comes or goes is followed.
///
/// Its context menu offers today's timeline picture (`PanelContext::showToday`, when set) and, once
/// `offerUpdateChecks` ran, the check for updates.
///
/// Closing only hides it; the owner keeps it and may show it again. Closing it must not end the
/// application: the host sets QApplication::setQuitOnLastWindowClosed(false), since the tray icon
/// is no window. Main thread only.
class LoginWindow final : public QWidget
{
    Q_OBJECT
public:
    /// Whether the first-appearance check has run; one per process (`processRecord()`), separate
    /// ones only where several independent runs share a process (tests).
    struct AppearanceRecord
    {
        bool firstAppearanceChecked = false;
    };
    static AppearanceRecord &processRecord();

    /// Whether the desktop shows the application's tray icon; asked when the window would close
    /// itself and when it is shown.
    using TrayShown = std::function<bool()>;

    /// `trayShown` defaults to a desktop that shows tray icons.
    explicit LoginWindow(
        PanelContext context, AppearanceRecord &record = processRecord(), TrayShown trayShown = [] { return true; },
        QWidget *parent = nullptr);

    MenuPanel *panel() const { return m_panel; }
    bool isSetUpComplete() const;
    /// Offers the "check for updates" command in the window's context menu; `updater` must outlive
    /// the window.
    void offerUpdateChecks(shell::UpdaterController &updater);

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void onStateChanged();
    /// Shows the caption line exactly while no tray icon is shown; returns whether one is.
    bool followTray();
    void retranslate();

    PanelContext m_context;
    AppearanceRecord &m_record;
    TrayShown m_trayShown;
    MenuPanel *m_panel;
    QLabel *m_noTrayCaption;
    QAction *m_today = nullptr;
    QAction *m_checkForUpdates = nullptr;
    bool m_wasComplete;
};

} // namespace lumack::ui
