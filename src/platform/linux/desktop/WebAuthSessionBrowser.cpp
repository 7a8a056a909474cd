#include "platform/linux/desktop/WebAuthSessionBrowser.h"

#include "platform/linux/desktop/DefaultBrowser.h"
#include "signals/Logging.h"

#include <algorithm>

namespace lumack::platform {

namespace {

constexpr char kClass[] = "WebAuthSession";

/// The part of a callback URL that may be written to the log: codes, states and tokens travel in
/// the query and the fragment.
QString loggable(const QUrl &callback)
{
    return callback.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo).toString();
}

} // namespace

WebAuthSessionsBrowser::WebAuthSessionsBrowser(Options options, QObject *parent)
    : QObject(parent)
    , m_options(std::move(options))
{ }

WebAuthSessionsBrowser::~WebAuthSessionsBrowser() = default;

std::unique_ptr<account::WebAuthSession> WebAuthSessionsBrowser::create(QUrl url, QUrl callback)
{
    return std::unique_ptr<account::WebAuthSession>(
        new WebAuthSessionBrowser(*this, std::move(url), std::move(callback)));
}

bool WebAuthSessionsBrowser::deliver(const QUrl &callback)
{
    const auto taker = std::find_if(m_inProgress.rbegin(), m_inProgress.rend(),
        [&callback](const WebAuthSessionBrowser *session) { return session->accepts(callback); });
    if (taker == m_inProgress.rend()) {
        logging::warning(lcPlatform(), kClass,
            m_inProgress.empty()
                ? QStringLiteral("dropped the callback %1: no sign-in is waiting for one").arg(loggable(callback))
                : QStringLiteral("dropped the callback %1: it is not the callback of the sign-in in progress")
                      .arg(loggable(callback)));
        return false;
    }
    (*taker)->finish(callback, std::nullopt);
    return true;
}

int WebAuthSessionsBrowser::cancelAll()
{
    // Each cancel removes its session from the list, so it is walked over a copy.
    const std::vector<WebAuthSessionBrowser *> inProgress = m_inProgress;
    for (WebAuthSessionBrowser *session : inProgress)
        session->cancel();
    return static_cast<int>(inProgress.size());
}

void WebAuthSessionsBrowser::add(WebAuthSessionBrowser *session)
{
    m_inProgress.push_back(session);
}

void WebAuthSessionsBrowser::remove(WebAuthSessionBrowser *session)
{
    std::erase(m_inProgress, session);
}

WebAuthSessionBrowser::WebAuthSessionBrowser(WebAuthSessionsBrowser &owner, QUrl page, QUrl callback)
    : m_owner(&owner)
    , m_page(std::move(page))
    , m_callback(std::move(callback))
{
    m_timeout.setSingleShot(true);
    m_timeout.setInterval(owner.m_options.timeout);
    connect(&m_timeout, &QTimer::timeout, this, [this] {
        logging::info(
            lcPlatform(), kClass, QStringLiteral("no callback came in time; the sign-in counts as cancelled"));
        finish(std::nullopt, account::WebAuthFailure { account::WebAuthFailure::Kind::CancelledByUser, {} });
    });
}

WebAuthSessionBrowser::~WebAuthSessionBrowser()
{
    if (m_owner)
        m_owner->remove(this);
}

bool WebAuthSessionBrowser::start()
{
    if (m_state != State::Created || !m_owner || m_callback.scheme().isEmpty())
        return false;
    // Without a page the session only waits: its flow has shown the page already.
    if (!m_page.isEmpty() && !isWebPage(m_page)) {
        logging::warning(lcPlatform(), kClass, QStringLiteral("refused a sign-in page that is no web page"));
        return false;
    }
    m_state = State::InProgress;
    m_owner->add(this);
    m_timeout.start();
    if (m_page.isEmpty())
        return true;
    QString problem;
    const QPointer<WebAuthSessionBrowser> self(this);
    const bool opened = m_owner->m_options.opener
        ? m_owner->m_options.opener(m_page, &problem)
        : openInDefaultBrowser(m_page, QProcessEnvironment::systemEnvironment(), &problem, [self](const QString &why) {
              if (self)
                  self->browserUnavailable(why);
          });
    if (!opened)
        browserUnavailable(problem);
    return true;
}

void WebAuthSessionBrowser::browserUnavailable(const QString &problem)
{
    if (m_state != State::InProgress || m_toldUnavailable || !m_owner)
        return;
    m_toldUnavailable = true;
    // The page carries no secret (the PKCE challenge and the state are public by design); the
    // person needs all of it, query included, to sign in by hand.
    const QUrl page = m_page.adjusted(QUrl::RemoveUserInfo);
    logging::warning(lcPlatform(), kClass,
        QStringLiteral("could not open a browser (%1); open this page by hand to sign in: %2")
            .arg(problem, QString::fromUtf8(page.toEncoded())));
    if (m_owner->m_options.browserUnavailable)
        m_owner->m_options.browserUnavailable(page, problem);
}

void WebAuthSessionBrowser::cancel()
{
    if (m_state == State::InProgress)
        finish(std::nullopt, account::WebAuthFailure { account::WebAuthFailure::Kind::CancelledByUser, {} });
    else
        m_state = State::Finished;
}

bool WebAuthSessionBrowser::accepts(const QUrl &callback) const
{
    return m_state == State::InProgress && account::WebAuthSessions::isCallbackTo(callback, m_callback);
}

void WebAuthSessionBrowser::finish(
    const std::optional<QUrl> &callback, const std::optional<account::WebAuthFailure> &failure)
{
    m_state = State::Finished;
    m_timeout.stop();
    if (m_owner)
        m_owner->remove(this);
    Q_EMIT finished(callback, failure);
}

} // namespace lumack::platform
