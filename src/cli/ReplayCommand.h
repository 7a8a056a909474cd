#pragma once

#include <QIODevice>
#include <QStringList>

namespace lumack::cli {

/// `lumack replay [--zone IANA] [--journal FILE] [--ids sequential|random]`: feeds a JSON-lines
/// trace of ticks from `input` through the usage, focus and presence reducers and writes their
/// effects as JSON lines to `output`, then the final usage state. Returns the exit status:
/// 0 on success, 2 for a bad argument or the first line that is not a valid tick (after the
/// effects of earlier lines were written); the reason goes to `errors`.
int runReplay(const QStringList &arguments, QIODevice &input, QIODevice &output, QIODevice &errors);

} // namespace lumack::cli
