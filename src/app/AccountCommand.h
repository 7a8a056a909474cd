#pragma once

#include "app/DataDirectory.h"

#include <QCoroTask>
#include <QIODevice>
#include <QString>
#include <QStringList>

namespace lumack::account {
class AuthCoordinator;
}

namespace lumack::app {

/// How a sign-in or a sign-out ended, as the person who asked for it is told.
struct AccountOutcome
{
    bool ok = false;
    /// On success who is signed in (the e-mail address, else the user id) or that nobody is; on a
    /// failure the flow's own message, or that the sign-in was cancelled.
    QString text;
};

/// Signs in with `provider` ("google", "apple" or "kakao") through `coordinator`, or signs out
/// when `provider` is empty, and says how it ended. Never throws. Main thread.
QCoro::Task<AccountOutcome> changeAccount(account::AuthCoordinator &coordinator, QString provider);

/// `lumack sign-in google|apple|kakao` and `lumack sign-out`: asks the running instance over the
/// session bus and waits for its outcome, or does it in this process when no instance runs (the
/// session is kept by the backend client for the next start). Prints the outcome; 0 on success,
/// 1 on a failure or a cancel (Ctrl+C cancels a sign-in done here), 2 on a usage error.
int runAccountCommand(const QString &command, const QStringList &arguments, const DataDirectory &data,
    QIODevice &output, QIODevice &errors);

} // namespace lumack::app
