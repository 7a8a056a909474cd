#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <optional>

namespace lumack::platform {

/// The desktop entry through which the desktop launches this application for URLs on its own
/// schemes: `Exec=<executable> %u`, `MimeType=x-scheme-handler/<scheme>;...`, hidden from menus.
struct SchemeHandlerEntry
{
    /// Desktop-file id with ".desktop" ("app.lumack.desktop.desktop").
    QString desktopFileId;
    QString name;
    /// Absolute path of the program to launch.
    QString executable;
    QStringList schemes;

    /// The entry's file content. Carries a key that marks it as written by the application, so a
    /// later run may replace or remove it, never a file the user or a package wrote.
    QByteArray text() const;
};

/// The value of `key` in the [Desktop Entry] group of the entry at `path`, untranslated and with
/// no escapes resolved; none when the file cannot be read or has no such key.
std::optional<QString> desktopEntryValue(const QString &path, const QString &key);

/// One argument of a desktop entry's Exec line: quoted where the Desktop Entry format requires it,
/// with "%" doubled and the escapes of a string value on top, so the launcher passes exactly
/// `argument`.
QString desktopExecArgument(const QString &argument);

/// Where entries and the handler choice live, and the environment the desktop tools run in.
struct XdgPlaces
{
    /// $XDG_DATA_HOME, else ~/.local/share.
    QString dataHome;
    /// $XDG_DATA_DIRS, else /usr/local/share and /usr/share.
    QStringList dataDirs;
    /// $XDG_CONFIG_HOME, else ~/.config.
    QString configHome;
    /// $XDG_CONFIG_DIRS, else /etc/xdg.
    QStringList configDirs;
    QProcessEnvironment environment;

    static XdgPlaces fromEnvironment(const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment());
};

enum class SchemeHandlerOutcome {
    /// The user's entry and the handler choice were already as wanted; nothing was touched.
    Unchanged,
    /// The user's entry was written or the application was made the handler of a scheme.
    Registered,
    /// A package installed an entry with this id for every scheme; the user's data home is left
    /// alone (an entry written there earlier by the application is removed, as it would hide the
    /// package's).
    ProvidedBySystem,
    /// The program must not be registered (see `registeredProgram`); nothing was written and
    /// `problem` says why.
    Refused,
    Failed,
};

/// Makes sure the desktop launches `entry` for URLs of its schemes: the entry in the user's data
/// home (XDG_DATA_HOME/applications), the desktop database of that folder updated with
/// `update-desktop-database`, and the application made the default handler of each scheme with
/// `xdg-mime` — each tool only where installed. Runs the tools synchronously (tens of
/// milliseconds each, and only for what is not yet in place), so it belongs at start-up. The
/// user's entry names the program as `registeredProgram` decides with the PATH of
/// `places.environment`. `problem` says what failed, why the program was refused or which tool is
/// missing.
SchemeHandlerOutcome ensureSchemeHandler(
    const SchemeHandlerEntry &entry, const XdgPlaces &places, QString *problem = nullptr);

} // namespace lumack::platform
