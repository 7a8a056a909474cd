#pragma once

#include "backend/BackendClient.h"
#include "backend/BackendConfig.h"
#include "backend/ServerClock.h"

#include <QSettings>

#include <memory>

namespace lumack::app {

class DataDirectory;

/// The backend the application talks to and the estimate of its clock, made together because the
/// clock measures the same project. Both live on the main thread.
struct Backend
{
    std::unique_ptr<backend::BackendClient> client;
    std::unique_ptr<backend::ServerClock> clock;
};

/// The hosted project when `config` names one, else the embedded store in `data` (whose local owner
/// id is kept in `settings`, which must outlive the backend). Opens nothing over the network yet.
Backend makeBackend(const backend::BackendConfig &config, const DataDirectory &data, QSettings &settings);

} // namespace lumack::app
