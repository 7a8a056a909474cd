#pragma once

#include <QAction>

namespace lumack::shell {
class UpdaterController;
}

namespace lumack::ui {

/// The "check for updates" command: enabled exactly while `updater` can start a check, and starting
/// one when triggered. Its text is the owner's to set (it follows the interface language). Main
/// thread; `updater` must outlive it.
class CheckForUpdatesAction final : public QAction
{
    Q_OBJECT
public:
    CheckForUpdatesAction(shell::UpdaterController &updater, QObject *parent);
};

} // namespace lumack::ui
