#pragma once

#include <QDBusConnection>
#include <QProcessEnvironment>
#include <QString>

namespace lumack::platform {

/// The GNOME Shell extension shipped with the application, which exports the focused window's
/// application for FrontmostAppProbeGnomeShell.
namespace gnome_shell_extension {

inline const QString kUuid = QStringLiteral("focused-window@lumack.app");

/// Writes the extension into `dataHome`/gnome-shell/extensions/<uuid>/ (replacing an older copy)
/// for the user to enable. Returns the one line that tells the user that it works from the next
/// login (a running shell does not load it) and, last, how to enable it, or, with `ok` false, why it could not
/// be written.
QString install(const QString &dataHome, bool *ok);

/// The command that enables it.
QString enableCommand();

/// Whether the running shell runs the extension, and if not, whether the user enabled it (which
/// takes effect at the shell's next start).
enum class LoadState { Loaded, EnabledNotLoaded, NotLoaded };

/// Asks the shell on `sessionBus` (org.gnome.Shell.Extensions) for the extension's state and, when
/// it does not run it, the shell's settings (`gsettings` in `environment`) whether it is enabled.
/// Blocks for at most about 3 s; made once at start.
LoadState loadState(const QDBusConnection &sessionBus, const QProcessEnvironment &environment);

} // namespace gnome_shell_extension
} // namespace lumack::platform
