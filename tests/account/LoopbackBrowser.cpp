#include "LoopbackBrowser.h"

#include "PageFollower.h"
#include "signals/Logging.h"
#include "signals/Tasks.h"

namespace lumack::test {

class LoopbackSession final : public account::WebAuthSession
{
public:
    LoopbackSession(LoopbackBrowser &browser, QUrl url, QUrl callback)
        : m_browser(browser)
        , m_url(std::move(url))
        , m_callback(std::move(callback))
    { }

    bool start() override
    {
        if (m_browser.behaviour == LoopbackBrowser::Behaviour::CannotStart)
            return false;
        ++m_browser.showing;
        m_browser.m_shown.append(this);
        tasks::runOnMainThread(this, [this] { run(); });
        return true;
    }

    bool accepts(const QUrl &url) const
    {
        return !m_finished && account::WebAuthSessions::isCallbackTo(url, m_callback);
    }

    void arrive(const QUrl &url) { finish(url, std::nullopt); }

    void cancel() override
    {
        finish(std::nullopt, account::WebAuthFailure { account::WebAuthFailure::Kind::CancelledByUser, {} });
    }

private:
    void run()
    {
        using Behaviour = LoopbackBrowser::Behaviour;
        // Without a page the session only waits for `deliver`.
        if (m_url.isEmpty())
            return;
        switch (m_browser.behaviour) {
        case Behaviour::Follow:
            tasks::startDetached(navigate(), lcAccount(), "LoopbackSession");
            return;
        case Behaviour::UserCloses:
            cancel();
            return;
        case Behaviour::EndsEmpty:
            finish(std::nullopt, std::nullopt);
            return;
        case Behaviour::Fails:
            finish(
                std::nullopt, account::WebAuthFailure { account::WebAuthFailure::Kind::Failed, m_browser.failureText });
            return;
        case Behaviour::Answers:
            m_browser.deliver(m_browser.answer(m_url));
            return;
        case Behaviour::CannotStart:
        case Behaviour::Stays:
            return;
        }
    }

    QCoro::Task<void> navigate()
    {
        QPointer<LoopbackSession> self(this);
        FollowedPage followed = co_await followPage(m_browser.m_network, m_url, m_callback.scheme());
        if (!self)
            co_return;
        m_browser.loaded.append(followed.loaded);
        // A URL on the scheme that is not the registered callback is dropped, as the desktop's
        // hand-off drops it; the page stays shown.
        if (!followed.callback || !m_browser.deliver(*followed.callback))
            m_browser.shownPage = followed.shownPage;
    }

    void finish(const std::optional<QUrl> &callback, const std::optional<account::WebAuthFailure> &failure)
    {
        if (m_finished)
            return;
        m_finished = true;
        --m_browser.showing;
        m_browser.m_shown.removeAll(QPointer<LoopbackSession>(this));
        Q_EMIT finished(callback, failure);
    }

    LoopbackBrowser &m_browser;
    QUrl m_url;
    QUrl m_callback;
    bool m_finished = false;
};

bool LoopbackBrowser::deliver(const QUrl &url)
{
    for (auto shown = m_shown.crbegin(); shown != m_shown.crend(); ++shown) {
        if (*shown && (*shown)->accepts(url)) {
            (*shown)->arrive(url);
            return true;
        }
    }
    dropped.append(url);
    return false;
}

std::unique_ptr<account::WebAuthSession> LoopbackBrowser::create(QUrl url, QUrl callback)
{
    created.append({ url, callback });
    return std::make_unique<LoopbackSession>(*this, std::move(url), std::move(callback));
}

} // namespace lumack::test
