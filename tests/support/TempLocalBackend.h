#pragma once

#include "backend/local/LocalBackend.h"
#include "support/TickBuilder.h"

#include <QSettings>
#include <QTemporaryDir>

namespace lumack::test {

/// A LocalBackend on a fresh SQLite file and settings file of its own, with a wall clock the test
/// sets through `now`. Everything is removed with the object.
struct TempLocalBackend
{
    QTemporaryDir dir;
    QSettings settings { dir.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat };
    signals::Instant now = at("2025-03-01T09:00:00Z");
    backend::LocalBackend backend { dir.filePath(QStringLiteral("local.sqlite")), settings, [this] { return now; } };

    QString databasePath() const { return dir.filePath(QStringLiteral("local.sqlite")); }
};

} // namespace lumack::test
