#pragma once

#include <QCoroTask>
#include <QString>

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

} // namespace lumack::app
