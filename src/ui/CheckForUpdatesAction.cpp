#include "ui/CheckForUpdatesAction.h"

#include "app/UpdaterController.h"

namespace lumack::ui {

CheckForUpdatesAction::CheckForUpdatesAction(app::UpdaterController &updater, QObject *parent)
    : QAction(parent)
{
    setEnabled(updater.canCheckForUpdates());
    connect(this, &QAction::triggered, &updater, &app::UpdaterController::checkForUpdates);
    connect(&updater, &app::UpdaterController::canCheckForUpdatesChanged, this, &QAction::setEnabled);
}

} // namespace lumack::ui
