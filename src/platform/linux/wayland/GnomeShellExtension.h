#pragma once

#include <QString>

namespace lumack::platform {

/// The GNOME Shell extension shipped with the application, which exports the focused window's
/// application for FrontmostAppProbeGnomeShell.
namespace gnome_shell_extension {

inline const QString kUuid = QStringLiteral("focused-window@lumack.app");

/// Writes the extension into `dataHome`/gnome-shell/extensions/<uuid>/ (replacing an older copy)
/// for the user to enable. Returns the one line that tells the user how to enable it, or, with
/// `ok` false, why it could not be written.
QString install(const QString &dataHome, bool *ok);

/// The command that enables it.
QString enableCommand();

} // namespace gnome_shell_extension
} // namespace lumack::platform
