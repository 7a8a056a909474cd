#pragma once

#include "ui/MenuPanel.h"
#include "ui/UpdateOfferWindow.h"

#include <QElapsedTimer>
#include <QIcon>
#include <QMenu>
#include <QPointer>
#include <QSystemTrayIcon>

#include <memory>
#include <optional>

namespace lumack::shell {
class UpdaterController;
struct UpdateOffer;
} // namespace lumack::shell

namespace lumack::ui {

/// Where a popup of `popupSize` goes for a tray icon at `iconGeometry`: centred under the icon when
/// the icon is in the upper half of `available`, above it otherwise, always kept inside
/// `available`; centred in `available` when the icon's geometry is unknown (empty). Pure.
QPoint popupOrigin(const QRect &iconGeometry, const QSize &popupSize, const QRect &available);

/// The tray icon, drawn fully opaque while signed in and at 60 % opacity while signed out.
QIcon trayIconImage(bool signedIn);

/// The application's tray icon. A left click shows or hides the panel in a frameless popup next to
/// the icon; the context menu shows today's timeline picture, checks for updates (enabled exactly
/// while the updater can start a check) and quits. A check that finds a newer release opens a small window describing
/// it; one started from the menu that finds nothing newer or fails is answered by the menu's command.
///
/// Main thread only. The context's objects and `updater` must outlive the icon. The icon is not
/// shown by the constructor: the host calls `show()` once the tray exists.
class TrayIcon final : public QSystemTrayIcon
{
    Q_OBJECT
public:
    TrayIcon(PanelContext context, shell::UpdaterController &updater, QObject *parent = nullptr);
    ~TrayIcon() override;

    /// The frameless popup holding the panel (created at once, hidden until clicked).
    QWidget *popup() const { return m_popup.get(); }
    /// Shows today's timeline picture; null without `PanelContext::showToday`.
    QAction *todayAction() const { return m_today; }
    QAction *checkForUpdatesAction() const { return m_checkForUpdates; }
    QAction *quitAction() const { return m_quit; }
    /// The window of the last update offer, if one was shown and not yet closed.
    UpdateOfferWindow *offerWindow() const { return m_offerWindow; }

    /// Shows the popup next to the icon when hidden, hides it when shown.
    void togglePanel();

private:
    void onActivated(QSystemTrayIcon::ActivationReason reason);
    void onCheckFinished(const std::optional<shell::UpdateOffer> &offer);
    void retranslate();
    bool eventFilter(QObject *watched, QEvent *event) override;

    PanelContext m_context;
    shell::UpdaterController &m_updater;
    std::unique_ptr<QWidget> m_popup;
    QMenu m_menu;
    QAction *m_today = nullptr;
    QAction *m_checkForUpdates = nullptr;
    QAction *m_quit = nullptr;
    QPointer<UpdateOfferWindow> m_offerWindow;
    /// When the popup last closed; a click on the icon that itself closed the popup must not open
    /// it again.
    QElapsedTimer m_popupHiddenAt;
};

} // namespace lumack::ui
