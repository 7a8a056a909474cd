#pragma once

#include <QIODevice>
#include <QStringList>

namespace lumack::app {

/// Runs the `lumack` command line: `--help`, `--version` and the subcommands. `arguments`
/// include the program name. `--data-dir DIR` (or `--data-dir=DIR`) may stand anywhere after the
/// program name and applies to every command. Returns the process exit status.
int runCli(const QStringList &arguments, QIODevice &input, QIODevice &output, QIODevice &errors);

/// The same on the process's standard streams.
int runCli(const QStringList &arguments);

/// Whether the command line `arguments` (program name first) draws: a `report` as a picture. Such a
/// command needs a QGuiApplication (fonts, painting); every other command runs on a QCoreApplication.
bool commandDraws(const QStringList &arguments);

} // namespace lumack::app
