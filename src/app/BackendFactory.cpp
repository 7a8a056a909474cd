#include "app/BackendFactory.h"

#include "app/DataDirectory.h"
#include "backend/local/LocalBackend.h"
#include "backend/supabase/ServerClockHttpDate.h"
#include "backend/supabase/SessionStoreFile.h"
#include "backend/supabase/SessionStoreKeychain.h"
#include "backend/supabase/SharedNetwork.h"
#include "backend/supabase/SupabaseClient.h"
#include "shell/AppIdentity.h"

namespace lumack::app {

Backend makeBackend(const backend::BackendConfig &config, const DataDirectory &data, QSettings &settings)
{
    Backend made;
    if (config.usesLocalBackend()) {
        made.client = std::make_unique<backend::LocalBackend>(data.localStoreFile(), settings);
        made.clock = std::make_unique<backend::NullServerClock>();
        return made;
    }
    QNetworkAccessManager &network = backend::sharedNetworkAccessManager();
    made.client = std::make_unique<backend::SupabaseClient>(config.projectUrl(), config.anonKey, network,
        backend::SupabaseClientOptions { .sessionStore = sessionStorage(data) });
    made.clock = std::make_unique<backend::ServerClockHttpDate>(config.projectUrl(), config.anonKey, network);
    return made;
}

std::unique_ptr<backend::SessionStoreWithFallback> sessionStorage(const DataDirectory &data)
{
    return std::make_unique<backend::SessionStoreWithFallback>(
        std::make_unique<backend::SessionStoreKeychain>(
            QString::fromLatin1(shell::kBundleIdentifier), QStringLiteral("supabase-session")),
        std::make_unique<backend::SessionStoreFile>(data.sessionFile()));
}

} // namespace lumack::app
