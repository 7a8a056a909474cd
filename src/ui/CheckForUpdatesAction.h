#pragma once

#include <QAction>
#include <QMessageBox>
#include <QPointer>
#include <QString>

#include <optional>

namespace lumack::shell {
class UpdaterController;
struct UpdateOffer;
} // namespace lumack::shell

namespace lumack::ui {

/// The "check for updates" command: enabled exactly while `updater` can start a check, and starting
/// one when triggered. Its text is the owner's to set (it follows the interface language).
///
/// A check this action started answers the person who asked: when it finds nothing newer, or
/// fails, a small window says so (the failure with the updater's problem text). A check that
/// finds a release is shown by the tray's offer window, and checks the action did not start (the
/// scheduled ones, or those of another action) show nothing here.
///
/// Main thread; `updater` must outlive it. The result window is a top-level window that deletes
/// itself when closed and goes with the action.
class CheckForUpdatesAction final : public QAction
{
    Q_OBJECT
public:
    CheckForUpdatesAction(shell::UpdaterController &updater, QObject *parent);
    ~CheckForUpdatesAction() override;

    /// The window answering the last check this action started, while it is open.
    QMessageBox *resultWindow() const { return m_resultWindow; }

private:
    void onCheckFinished(const std::optional<shell::UpdateOffer> &offer, const QString &problem);

    shell::UpdaterController &m_updater;
    /// Set when a trigger started a check, cleared by the end of that check.
    bool m_awaitingResult = false;
    QPointer<QMessageBox> m_resultWindow;
};

} // namespace lumack::ui
