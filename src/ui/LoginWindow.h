#pragma once

#include "ui/MenuPanel.h"

#include <QWidget>

namespace lumack::shell {
class UpdaterController;
}

namespace lumack::ui {

/// The application's one regular window, titled "Lumack": the panel, for signing in and answering
/// the launch-at-login prompt. It closes itself once set-up is complete (signed in and the prompt
/// answered):
/// - at its first appearance in the process, when set-up is already complete then — so a start at
///   login with everything set up shows no window; later appearances (the user opening it again)
///   stay;
/// - whenever set-up becomes complete while it is shown.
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

    explicit LoginWindow(PanelContext context, AppearanceRecord &record = processRecord(), QWidget *parent = nullptr);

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

    PanelContext m_context;
    AppearanceRecord &m_record;
    MenuPanel *m_panel;
    QAction *m_checkForUpdates = nullptr;
    bool m_wasComplete;
};

} // namespace lumack::ui
