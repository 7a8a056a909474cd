#pragma once

#include "app/DataDirectory.h"

#include <QIODevice>
#include <QString>
#include <QStringList>
#include <QUrl>

namespace lumack::cli {

/// `lumack sign-in google|apple|kakao` and `lumack sign-out`: asks the running instance over the
/// session bus and waits for its outcome, or does it in this process when no instance runs (the
/// session is kept by the backend client for the next start). Prints the outcome; 0 on success,
/// 1 on a failure or a cancel (Ctrl+C cancels a sign-in done here), 2 on a usage error.
int runAccountCommand(const QString &command, const QStringList &arguments, const app::DataDirectory &data,
    QIODevice &output, QIODevice &errors);

/// `lumack URL`, run by the desktop for a sign-in callback URL: hands `url` to the running
/// instance. Returns 0 when an instance took it, 1 otherwise (said on `errors`).
int runCallbackUrl(const QUrl &url, QIODevice &errors);

} // namespace lumack::cli
