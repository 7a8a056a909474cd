#include "ui/CheckForUpdatesAction.h"

#include "shell/UpdaterController.h"

namespace lumack::ui {

CheckForUpdatesAction::CheckForUpdatesAction(shell::UpdaterController &updater, QObject *parent)
    : QAction(parent)
{
    setEnabled(updater.canCheckForUpdates());
    connect(this, &QAction::triggered, &updater, &shell::UpdaterController::checkForUpdates);
    connect(&updater, &shell::UpdaterController::canCheckForUpdatesChanged, this, &QAction::setEnabled);
}

} // namespace lumack::ui
