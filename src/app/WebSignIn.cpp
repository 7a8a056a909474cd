#include "app/WebSignIn.h"

#include "account/AuthCoordinator.h"
#include "app/AccountChange.h"
#include "shell/AppIdentity.h"
#include "signals/Logging.h"
#include "signals/Tasks.h"
#include "signals/WireIdentifiers.h"

#include <QCoreApplication>
#include <QPointer>
#include <QRegularExpression>

namespace lumack::app {

namespace {

constexpr char kClass[] = "WebSignIn";

QCoro::Task<void> answerAccountChange(
    QPointer<account::AuthCoordinator> coordinator, QString provider, platform::WebSignInHost::Reply reply)
{
    const AccountOutcome outcome = co_await changeAccount(*coordinator, provider);
    reply(outcome.ok, outcome.text);
}

} // namespace

namespace {

QString configuredKakaoAppKey(const QSettings &settings)
{
    return settings.value(kKakaoAppKeySetting).toString().trimmed();
}

bool isKakaoAppKey(const QString &key)
{
    static const QRegularExpression form(QStringLiteral("^[0-9a-fA-F]{32}$"));
    return form.match(key).hasMatch();
}

} // namespace

QString kakaoAppKey(const QSettings &settings)
{
    const QString key = configuredKakaoAppKey(settings);
    return isKakaoAppKey(key) ? key : QString(account::SignInSettings::kDefaultKakaoAppKey);
}

QString kakaoAppKeyProblem(const QSettings &settings)
{
    const QString key = configuredKakaoAppKey(settings);
    if (key.isEmpty() || isKakaoAppKey(key))
        return {};
    return QStringLiteral("the setting %1 is not a Kakao app key (32 hexadecimal digits)").arg(kKakaoAppKeySetting);
}

QString configurationProblem(const backend::BackendConfig &backend, const QSettings &settings)
{
    const QString problem = backend.problem();
    return problem.isEmpty() ? kakaoAppKeyProblem(settings) : problem;
}

account::SignInSettings signInSettings(const backend::BackendConfig &backend, const QSettings &settings)
{
    account::SignInSettings result;
    if (const QUrl url(settings.value(QStringLiteral("account/kakaoAuthUrl")).toString());
        url.isValid() && !url.isEmpty())
        result.kakaoAuthorizationUrl = url;
    if (const QUrl url(settings.value(QStringLiteral("account/appleAuthUrl")).toString());
        url.isValid() && !url.isEmpty())
        result.appleAuthorizationUrl = url;
    result.kakaoAppKey = kakaoAppKey(settings);
    if (!backend.usesLocalBackend())
        result.projectUrl = QUrl(backend.supabaseUrl);
    result.bundleIdentifier = QString::fromLatin1(shell::kBundleIdentifier);
    result.appVersion = QCoreApplication::applicationVersion();
    return result;
}

QStringList callbackSchemes(const QSettings &settings)
{
    return { QString(signals::wire::kCallbackScheme), (QStringLiteral("kakao") + kakaoAppKey(settings)).toLower() };
}

platform::WebSignInHost::Options webSignInOptions(const QSettings &settings)
{
    platform::WebSignInHost::Options options;
    options.applicationId = QString::fromLatin1(shell::kBundleIdentifier);
    options.displayName = QStringLiteral("Lumack");
    options.schemes = callbackSchemes(settings);
    return options;
}

void serveAccount(platform::WebSignInHost &host, account::AuthCoordinator &coordinator)
{
    const QPointer<account::AuthCoordinator> target(&coordinator);
    host.setAccountHandler(
        [&host, target](const QString &method, const QString &provider, platform::WebSignInHost::Reply reply) {
            if (method == u"CancelSignIn") {
                const bool ended = host.cancelSignIns() > 0;
                reply(ended, ended ? QStringLiteral("sign-in cancelled") : QStringLiteral("no sign-in is in progress"));
                return;
            }
            if (!target) {
                reply(false, QStringLiteral("the account is not available"));
                return;
            }
            tasks::startDetached(answerAccountChange(target, provider, std::move(reply)), lcApp(), kClass);
        });
}

} // namespace lumack::app
