#pragma once

#include <QIODevice>
#include <QStringList>

#include <functional>

namespace lumack::app {
class DataDirectory;
}

namespace lumack::cli {

/// The tray application, run for `lumack` with no command. The program's entry gives it: the
/// widgets it needs are linked there, never into this layer.
using TrayEntry = std::function<int(const app::DataDirectory &data, QIODevice &output, QIODevice &errors)>;

/// Runs the `lumack` command line: `--help`, `--version`, the subcommands, and with no command the
/// tray application (the usage when `tray` is empty). `arguments` include the program name.
/// `--data-dir DIR` (or `--data-dir=DIR`) may stand anywhere after the program name and applies to
/// every command. Returns the process exit status.
int runCli(
    const QStringList &arguments, QIODevice &input, QIODevice &output, QIODevice &errors, const TrayEntry &tray = {});

/// The same on the process's standard streams.
int runCli(const QStringList &arguments, const TrayEntry &tray = {});

/// Whether the command line `arguments` (program name first) names no command: the tray
/// application, which needs a QApplication on a desktop.
bool commandOpensTray(const QStringList &arguments);

/// Whether the command line `arguments` (program name first) draws: a `report` as a picture. Such a
/// command needs a QGuiApplication (fonts, painting); every other command runs on a QCoreApplication.
bool commandDraws(const QStringList &arguments);

} // namespace lumack::cli
