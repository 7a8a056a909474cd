#pragma once

#include <QStringList>

namespace lumack::app {

/// Runs the `lumack` command line: `--help`, `--version` and the subcommands. `arguments`
/// include the program name. Returns the process exit status.
int runCli(const QStringList &arguments);

} // namespace lumack::app
