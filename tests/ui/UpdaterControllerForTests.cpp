// TEMPORARY: the updater's implementation is written on another branch. This stand-in keeps the
// header's promise that a controller without a feed never checks (`canCheckForUpdates` false);
// with a feed a check starts (the flag drops) and never ends, as against a feed that does not
// answer. The tests drive the controller's other signals themselves.

#include "app/UpdaterController.h"

namespace lumack::app {

UpdaterController::UpdaterController(Options options, QNetworkAccessManager &network, QObject *parent)
    : QObject(parent)
    , m_options(std::move(options))
    , m_network(network)
    , m_canCheckForUpdates(!m_options.feedUrl.isEmpty())
{ }

UpdaterController::~UpdaterController() = default;

void UpdaterController::checkForUpdates()
{
    if (!m_canCheckForUpdates)
        return;
    m_canCheckForUpdates = false;
    Q_EMIT canCheckForUpdatesChanged(false);
}

} // namespace lumack::app
