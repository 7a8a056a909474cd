#include "cli/ReadingBackend.h"

#include "backend/BackendConfig.h"

#include <QFileInfo>

namespace lumack::cli {

std::optional<app::Backend> readingBackend(
    const app::DataDirectory &data, QSettings &settings, QStringView command, QIODevice &errors)
{
    const backend::BackendConfig config = backend::BackendConfig::load(settings);
    if (const QString problem = config.problem(); !problem.isEmpty()) {
        errors.write(QStringLiteral("lumack %1: %2\n").arg(command, problem).toUtf8());
        return std::nullopt;
    }
    // Reading makes nothing: before the first recording there is no store to read, and none is made.
    app::Backend backend;
    if (!config.usesLocalBackend() || QFileInfo::exists(data.localStoreFile()))
        backend = app::makeBackend(config, data, settings);
    return backend;
}

QString readFailureText(const backend::BackendError &error, QStringView command)
{
    using Kind = backend::BackendError::Kind;
    switch (error.kind()) {
    case Kind::NotSignedIn:
        return QStringLiteral("nobody is signed in to the Supabase project; sign in, then ask again (%1)")
            .arg(error.description());
    case Kind::Network:
        return QStringLiteral("the Supabase project cannot be reached: %1").arg(error.description());
    case Kind::Storage:
        return QStringLiteral("the local store cannot be read: %1").arg(error.description());
    default:
        return QStringLiteral("the backend refused the %1's reads: %2").arg(command, error.description());
    }
}

} // namespace lumack::cli
