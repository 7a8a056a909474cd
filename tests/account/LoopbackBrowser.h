#pragma once

#include "account/WebAuthSession.h"

#include <QCoroTask>
#include <QList>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace lumack::test {

class LoopbackSession;

/// A browser for the sign-in flows' tests: each session opens its URL over HTTP on the loopback
/// stand-ins, follows redirects (303 as GET) and submits a page's self-posting form, and finishes
/// with the first URL on the session's callback scheme. A page it cannot leave (an error page, a
/// redirect to a scheme nobody handles) stays shown, as in a real browser, until cancelled. As the
/// desktop's hand-off does, a URL that is not the session's callback
/// (`account::WebAuthSessions::isCallbackTo`) is dropped (kept in `dropped`) and the page stays.
class LoopbackBrowser final : public account::WebAuthSessions
{
public:
    enum class Behaviour {
        Follow, ///< as above
        CannotStart, ///< `start()` fails
        UserCloses, ///< the user closes the page before it loads
        EndsEmpty, ///< the session ends with neither a URL nor a failure
        Fails, ///< the session ends with a failure described by `failureText`
        Answers, ///< the page is skipped: `answer(opened URL)` arrives as its callback
        Stays, ///< the page stays shown until cancelled
    };

    explicit LoopbackBrowser(QNetworkAccessManager &network)
        : m_network(network)
    { }

    std::unique_ptr<account::WebAuthSession> create(QUrl url, QUrl callback) override;

    /// `url` arrives on the application's scheme, as from another page: the most recent session
    /// shown whose callback it is finishes with it; otherwise it is dropped. Whether one took it.
    bool deliver(const QUrl &url);

    Behaviour behaviour = Behaviour::Follow;
    QString failureText;
    std::function<QUrl(const QUrl &opened)> answer;

    /// Every URL a session was made for, and the callback it accepts back.
    QList<std::pair<QUrl, QUrl>> created;
    /// Every URL the browser loaded, in order.
    QList<QUrl> loaded;
    /// The body of the last page that stayed shown.
    QByteArray shownPage;
    /// Sessions started and not yet finished.
    int showing = 0;
    /// URLs that arrived on the scheme and reached no session.
    QList<QUrl> dropped;

private:
    friend class LoopbackSession;
    QNetworkAccessManager &m_network;
    QList<QPointer<LoopbackSession>> m_shown;
};

} // namespace lumack::test
