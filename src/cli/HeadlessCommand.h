#pragma once

#include "app/DataDirectory.h"

#include <QIODevice>
#include <QStringList>

namespace lumack::cli {

/// `lumack --headless`: the recorder without a user interface, on the data folder `data`, until
/// SIGTERM or SIGINT. Then the open session is closed, the outbox gets a few seconds to deliver
/// (what is left stays in its file) and the status is 0. Runs the application's event loop; says
/// on `output` what it records and where.
int runHeadless(const QStringList &arguments, const app::DataDirectory &data, QIODevice &output, QIODevice &errors);

} // namespace lumack::cli
