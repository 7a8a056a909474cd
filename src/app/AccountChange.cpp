#include "app/AccountChange.h"

#include "account/AuthCoordinator.h"
#include "signals/ClientIds.h"

namespace lumack::app {

namespace {

QString whoIsSignedIn(const account::AuthCoordinator &coordinator)
{
    if (coordinator.currentEmail())
        return *coordinator.currentEmail();
    return signals::uuidText(*coordinator.currentUserId());
}

} // namespace

QCoro::Task<AccountOutcome> changeAccount(account::AuthCoordinator &coordinator, QString provider)
{
    if (provider.isEmpty()) {
        coordinator.signOut();
        co_return AccountOutcome { true, QStringLiteral("signed out") };
    }
    if (provider == u"google")
        co_await coordinator.signInWithGoogle();
    else if (provider == u"apple")
        co_await coordinator.signInWithApple();
    else if (provider == u"kakao")
        co_await coordinator.signInWithKakao();
    else
        co_return AccountOutcome { false, QStringLiteral("unknown provider \"%1\"").arg(provider) };
    if (coordinator.lastError())
        co_return AccountOutcome { false, *coordinator.lastError() };
    if (!coordinator.isAuthenticated() || !coordinator.currentUserId())
        co_return AccountOutcome { false, QStringLiteral("sign-in cancelled") };
    co_return AccountOutcome { true, whoIsSignedIn(coordinator) };
}

} // namespace lumack::app
