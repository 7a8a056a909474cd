#pragma once

#include "app/BackendFactory.h"
#include "app/DataDirectory.h"
#include "backend/BackendError.h"

#include <QIODevice>
#include <QSettings>
#include <QString>

#include <optional>

// The backend of a command that only reads the user's records (report, export), and how its
// failures are told.
namespace lumack::cli {

/// The backend of the configuration in `settings` (which must outlive it): the hosted project, or
/// the embedded store of `data`, which is not made when it does not exist yet (before the first
/// recording): the backend's client is then null, which reads as no data. Nothing after writing
/// "lumack <command>: <reason>" to `errors` when the configuration cannot be used (exit status 1).
std::optional<app::Backend> readingBackend(
    const app::DataDirectory &data, QSettings &settings, QStringView command, QIODevice &errors);

/// Why the backend could not give what `command` ("report", "export") reads, for a person.
QString readFailureText(const backend::BackendError &error, QStringView command);

} // namespace lumack::cli
