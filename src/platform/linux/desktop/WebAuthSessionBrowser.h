#pragma once

#include "account/WebAuthSession.h"

#include <QObject>
#include <QPointer>
#include <QProcessEnvironment>
#include <QTimer>

#include <chrono>
#include <functional>
#include <vector>

namespace lumack::platform {

class WebAuthSessionBrowser;

/// Web authentication sessions shown in the user's default browser (never a view of this
/// application), whose callbacks come back as URLs on the application's own schemes: the desktop
/// launches `lumack URL` for them, which hands the URL to this process (`deliver`).
///
/// Lives on the main thread and must outlive the sessions it makes.
class WebAuthSessionsBrowser final : public QObject, public account::WebAuthSessions
{
    Q_OBJECT
public:
    /// How a session hands its page to the browser; `openInDefaultBrowser` by default (with the
    /// failure of `xdg-open` watched). Tests may replace it.
    using Opener = std::function<bool(const QUrl &page, QString *problem)>;
    using BrowserUnavailable = std::function<void(const QUrl &page, const QString &problem)>;

    struct Options
    {
        /// A session with no callback after this long ends as cancelled by the user: the user has
        /// closed the browser tab, and the flow must not wait for ever.
        std::chrono::milliseconds timeout = std::chrono::minutes(10);
        Opener opener;
        /// Told when the browser could not be opened for a session in progress, at most once per
        /// session; the failure is logged with the page either way.
        BrowserUnavailable browserUnavailable;
    };

    explicit WebAuthSessionsBrowser(Options options, QObject *parent = nullptr);
    WebAuthSessionsBrowser()
        : WebAuthSessionsBrowser(Options {})
    { }
    ~WebAuthSessionsBrowser() override;

    std::unique_ptr<account::WebAuthSession> create(QUrl url, QUrl callback) override;

    /// Gives `callback` to the most recently started session in progress that it is a callback to
    /// (`account::WebAuthSessions::isCallbackTo`), which then finishes with it. True when a session
    /// took it; otherwise (no session in progress, a foreign scheme, host or path, a callback
    /// repeated after its session finished) the URL is logged without its query and fragment,
    /// which carry codes and tokens, and dropped: the sessions in progress keep waiting.
    bool deliver(const QUrl &callback);

    /// The user gave up waiting (the panel's cancel, Ctrl+C of `lumack sign-in`): every session in
    /// progress ends as cancelled by the user. The number of sessions that ended.
    int cancelAll();

private:
    friend class WebAuthSessionBrowser;
    void add(WebAuthSessionBrowser *session);
    void remove(WebAuthSessionBrowser *session);

    Options m_options;
    std::vector<WebAuthSessionBrowser *> m_inProgress;
};

/// One page in the default browser, waiting for its callback. Made by `WebAuthSessionsBrowser`.
class WebAuthSessionBrowser final : public account::WebAuthSession
{
    Q_OBJECT
public:
    ~WebAuthSessionBrowser() override;

    /// False for a page that is no web page (`isWebPage`) or a session already started. A browser
    /// that cannot be opened does not end the session: it is reported (logged with the page to
    /// open by hand, and told to `Options::browserUnavailable`) and the session waits for its
    /// callback until the timeout, since the person can still open the page.
    bool start() override;
    void cancel() override;

    const QUrl &callback() const { return m_callback; }

private:
    friend class WebAuthSessionsBrowser;
    WebAuthSessionBrowser(WebAuthSessionsBrowser &owner, QUrl page, QUrl callback);
    bool accepts(const QUrl &callback) const;
    void browserUnavailable(const QString &problem);
    void finish(const std::optional<QUrl> &callback, const std::optional<account::WebAuthFailure> &failure);

    QPointer<WebAuthSessionsBrowser> m_owner;
    QUrl m_page;
    QUrl m_callback;
    QTimer m_timeout;
    bool m_toldUnavailable = false;
    enum class State { Created, InProgress, Finished } m_state = State::Created;
};

} // namespace lumack::platform
