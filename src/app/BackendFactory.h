#pragma once

#include "backend/BackendClient.h"
#include "backend/BackendConfig.h"
#include "backend/ServerClock.h"
#include "backend/supabase/SessionStoreWithFallback.h"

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

/// The hosted project when `config` names one, its session kept in `sessionStorage(data)`, else the
/// embedded store in `data` (whose local owner id is kept in `settings`, which must outlive the
/// backend). Opens nothing over the network yet.
Backend makeBackend(const backend::BackendConfig &config, const DataDirectory &data, QSettings &settings);

/// Where this user's hosted-backend session is kept: the Secret Service item "supabase-session" of
/// this application, else the owner-only `sessionFile()` of `data`. The recorder's client and
/// `lumack status` both go through this one rule, so they always look in the same place.
std::unique_ptr<backend::SessionStoreWithFallback> sessionStorage(const DataDirectory &data);

} // namespace lumack::app
