#include "platform/linux/desktop/WebSignInHostLinux.h"

#include "signals/Logging.h"

#include <QCoreApplication>

namespace lumack::platform {

namespace {

constexpr char kClass[] = "WebSignInHost";

WebAuthSessionsBrowser::Options sessionOptions(const WebSignInHost::Options &options)
{
    return { options.sessionTimeout, options.opener };
}

} // namespace

WebSignInHostLinux::WebSignInHostLinux(Options options, Desktop desktop)
    : m_options(std::move(options))
    , m_desktop(std::move(desktop))
    , m_sessions(sessionOptions(m_options))
    , m_service(
          m_desktop.bus, UrlHandoffAddress::forApplication(m_options.applicationId),
          [this](const QUrl &url) { return m_sessions.deliver(url); }, m_desktop.allowedUid)
{
    if (m_options.executable.isEmpty())
        m_options.executable = QCoreApplication::applicationFilePath();
}

WebSignInHostLinux::WebSignInHostLinux(Options options)
    : WebSignInHostLinux(std::move(options), Desktop {})
{ }

WebSignInHostLinux::~WebSignInHostLinux() = default;

QString WebSignInHostLinux::desktopFileId(const QString &applicationId)
{
    return applicationId + QStringLiteral(".desktop");
}

bool WebSignInHostLinux::start()
{
    const SchemeHandlerEntry entry { desktopFileId(m_options.applicationId), m_options.displayName,
        m_options.executable, m_options.schemes };
    QString problem;
    switch (ensureSchemeHandler(entry, m_desktop.places, &problem)) {
    case SchemeHandlerOutcome::Registered:
        logging::info(lcPlatform(), kClass,
            QStringLiteral("registered as the handler of %1").arg(m_options.schemes.join(QStringLiteral(", "))));
        break;
    case SchemeHandlerOutcome::Refused:
        logging::warning(lcPlatform(), kClass,
            QStringLiteral("not registered as the handler of %1: %2")
                .arg(m_options.schemes.join(QStringLiteral(", ")), problem));
        break;
    case SchemeHandlerOutcome::Failed:
        logging::warning(lcPlatform(), kClass,
            QStringLiteral("the browser may not find its way back after a sign-in: %1").arg(problem));
        break;
    case SchemeHandlerOutcome::Unchanged:
    case SchemeHandlerOutcome::ProvidedBySystem:
        break;
    }
    if (!m_service.listen(&problem)) {
        logging::warning(
            lcPlatform(), kClass, QStringLiteral("sign-in callbacks cannot reach this process: %1").arg(problem));
        return false;
    }
    return true;
}

void WebSignInHostLinux::setAccountHandler(AccountHandler handler)
{
    m_service.setAccountHandler(std::move(handler));
}

} // namespace lumack::platform
