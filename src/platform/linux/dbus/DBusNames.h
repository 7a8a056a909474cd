#pragma once

#include <QString>

namespace lumack::platform::dbus {

// Well-known services, objects and interfaces of the desktop that the probes and system events
// talk to. Kept in one place so that the production code and the fake peers in tests agree.

inline const QString kLogindService = QStringLiteral("org.freedesktop.login1");
inline const QString kLogindPath = QStringLiteral("/org/freedesktop/login1");
inline const QString kLogindManager = QStringLiteral("org.freedesktop.login1.Manager");
inline const QString kLogindSession = QStringLiteral("org.freedesktop.login1.Session");

inline const QString kGnomeSessionService = QStringLiteral("org.gnome.SessionManager");
inline const QString kGnomeSessionPath = QStringLiteral("/org/gnome/SessionManager");
inline const QString kGnomeSessionManager = QStringLiteral("org.gnome.SessionManager");
inline const QString kGnomeSessionInhibitor = QStringLiteral("org.gnome.SessionManager.Inhibitor");
/// GNOME session inhibitor flag: the session is kept from being marked idle.
constexpr unsigned kGnomeInhibitIdle = 8;

inline const QString kFreedesktopScreenSaverService = QStringLiteral("org.freedesktop.ScreenSaver");
inline const QString kFreedesktopScreenSaverPath = QStringLiteral("/org/freedesktop/ScreenSaver");
inline const QString kGnomeScreenSaverService = QStringLiteral("org.gnome.ScreenSaver");
inline const QString kGnomeScreenSaverPath = QStringLiteral("/org/gnome/ScreenSaver");

inline const QString kTimedateService = QStringLiteral("org.freedesktop.timedate1");
inline const QString kTimedatePath = QStringLiteral("/org/freedesktop/timedate1");
inline const QString kTimedateInterface = QStringLiteral("org.freedesktop.timedate1");

inline const QString kMutterIdleMonitorService = QStringLiteral("org.gnome.Mutter.IdleMonitor");
inline const QString kMutterIdleMonitorPath = QStringLiteral("/org/gnome/Mutter/IdleMonitor/Core");
inline const QString kMutterIdleMonitor = QStringLiteral("org.gnome.Mutter.IdleMonitor");

inline const QString kKWinService = QStringLiteral("org.kde.KWin");
inline const QString kKWinScriptingPath = QStringLiteral("/Scripting");
inline const QString kKWinScripting = QStringLiteral("org.kde.kwin.Scripting");

inline const QString kGnomeShellService = QStringLiteral("org.gnome.Shell");
inline const QString kGnomeShellPath = QStringLiteral("/org/gnome/Shell");
inline const QString kGnomeShellExtensions = QStringLiteral("org.gnome.Shell.Extensions");

// Our own names and objects. The KWin script and the GNOME Shell extension report focus changes to
// this process at kFocusReportPath. The extension exports kFocusedWindowPath on the shell's
// connection and answers only the owner of kRecorderService, the recorder that watches the focus.
inline const QString kRecorderService = QStringLiteral("app.lumack.Recorder");
inline const QString kFocusReportPath = QStringLiteral("/app/lumack/FocusReport");
inline const QString kFocusReport = QStringLiteral("app.lumack.FocusReport");
inline const QString kFocusedWindowPath = QStringLiteral("/app/lumack/FocusedWindow");
inline const QString kFocusedWindow = QStringLiteral("app.lumack.FocusedWindow");

inline const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");

} // namespace lumack::platform::dbus
