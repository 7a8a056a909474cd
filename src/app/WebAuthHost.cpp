#include "app/WebAuthHost.h"

#include "account/AuthCoordinator.h"
#include "account/SignInSettings.h"
#include "app/AccountCommand.h"
#include "app/AppIdentity.h"
#include "signals/Logging.h"
#include "signals/Tasks.h"
#include "signals/WireIdentifiers.h"

#include <QCoreApplication>
#include <QIODevice>
#include <QPointer>

namespace lumack::app {

namespace {

constexpr char kClass[] = "WebAuthHost";
/// A running instance answers at once; the desktop's launcher should not hang on a stuck one.
constexpr int kHandOffTimeoutMs = 10000;

QCoro::Task<void> answerAccountChange(
    QPointer<account::AuthCoordinator> coordinator, QString provider, platform::UrlHandoffServiceDBus::Reply reply)
{
    const AccountOutcome outcome = co_await changeAccount(*coordinator, provider);
    reply(outcome.ok, outcome.text);
}

} // namespace

QString kakaoAppKey(const QSettings &settings)
{
    const QString key = settings.value(kKakaoAppKeySetting).toString().trimmed();
    return key.isEmpty() ? QString(account::SignInSettings::kDefaultKakaoAppKey) : key;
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
    result.bundleIdentifier = QString::fromLatin1(kBundleIdentifier);
    result.appVersion = QCoreApplication::applicationVersion();
    return result;
}

QStringList callbackSchemes(const QSettings &settings)
{
    return { QString(signals::wire::kCallbackScheme), (QStringLiteral("kakao") + kakaoAppKey(settings)).toLower() };
}

platform::UrlHandoffAddress urlHandoffAddress()
{
    return platform::UrlHandoffAddress::forApplication(QString::fromLatin1(kBundleIdentifier));
}

QString schemeHandlerDesktopFileId()
{
    return QString::fromLatin1(kBundleIdentifier) + QStringLiteral(".desktop");
}

WebAuthHost::WebAuthHost(Options options)
    : m_options(std::move(options))
    , m_sessions(m_options.sessions)
    , m_service(
          m_options.bus, urlHandoffAddress(), [this](const QUrl &url) { return m_sessions.deliver(url); },
          m_options.allowedUid)
{
    if (m_options.executable.isEmpty())
        m_options.executable = QCoreApplication::applicationFilePath();
    if (m_options.schemes.isEmpty())
        m_options.schemes = callbackSchemes(QSettings());
}

WebAuthHost::~WebAuthHost() = default;

bool WebAuthHost::start()
{
    const platform::SchemeHandlerEntry entry { schemeHandlerDesktopFileId(), QStringLiteral("Lumack"),
        m_options.executable, m_options.schemes };
    QString problem;
    switch (platform::ensureSchemeHandler(entry, m_options.places, &problem)) {
    case platform::SchemeHandlerOutcome::Registered:
        logging::info(lcApp(), kClass,
            QStringLiteral("registered as the handler of %1").arg(m_options.schemes.join(QStringLiteral(", "))));
        break;
    case platform::SchemeHandlerOutcome::Failed:
        logging::warning(
            lcApp(), kClass, QStringLiteral("the browser may not find its way back after a sign-in: %1").arg(problem));
        break;
    case platform::SchemeHandlerOutcome::Unchanged:
    case platform::SchemeHandlerOutcome::ProvidedBySystem:
        break;
    }
    if (!m_service.listen(&problem)) {
        logging::warning(
            lcApp(), kClass, QStringLiteral("sign-in callbacks cannot reach this process: %1").arg(problem));
        return false;
    }
    return true;
}

void WebAuthHost::serveAccount(account::AuthCoordinator &coordinator)
{
    const QPointer<account::AuthCoordinator> target(&coordinator);
    m_service.setAccountHandler(
        [this, target](const QString &method, const QString &provider, platform::UrlHandoffServiceDBus::Reply reply) {
            if (method == u"CancelSignIn") {
                const bool ended = m_sessions.cancelAll() > 0;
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

int runCallbackUrl(const QUrl &url, QIODevice &errors)
{
    QString problem;
    const platform::UrlHandoffResult result
        = platform::handOffUrl(QDBusConnection::sessionBus(), urlHandoffAddress(), url, kHandOffTimeoutMs, &problem);
    if (result == platform::UrlHandoffResult::Taken)
        return 0;
    errors.write(QStringLiteral("lumack: the sign-in callback was not taken: %1\n").arg(problem).toUtf8());
    return 1;
}

} // namespace lumack::app
