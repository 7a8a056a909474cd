#pragma once

#include <QString>
#include <QStringList>

// The settings files every command reads through QSettings, checked before any of them is opened:
// QSettings reads a file whole and waits on whatever is in its place, so a FIFO there would hang a
// command and a device such as /dev/zero would grow it without end.
namespace lumack::cli {

/// The most a settings file may hold. The program's own settings take a few kilobytes.
inline constexpr qint64 kMaxSettingsFileBytes = 1024 * 1024;

/// The files QSettings() reads for this application, the user's first: in each configuration
/// folder (the XDG config home, then each of the XDG config folders), "<organization>/<application>.conf"
/// and "<organization>.conf". Needs the organization and application names set.
QStringList settingsFiles();

/// Why the settings cannot be read, in one line naming the file: the first of `files` that is
/// there but is no regular file, is larger than kMaxSettingsFileBytes or cannot be read. Empty when
/// each is missing or readable. Reads each file once; never waits on one.
QString settingsFileProblem(const QStringList &files = settingsFiles());

} // namespace lumack::cli
