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
        tasks::runOnMainThread(this, [this] { run(); });
        return true;
    }

    void cancel() override
    {
        finish(std::nullopt, account::WebAuthFailure { account::WebAuthFailure::Kind::CancelledByUser, {} });
    }

private:
    void run()
    {
        using Behaviour = LoopbackBrowser::Behaviour;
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
            finish(m_browser.answer(m_url), std::nullopt);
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
        if (followed.callback && account::WebAuthSessions::isCallbackTo(*followed.callback, m_callback))
            finish(followed.callback, std::nullopt);
        else
            m_browser.shownPage = followed.shownPage;
    }

    void finish(const std::optional<QUrl> &callback, const std::optional<account::WebAuthFailure> &failure)
    {
        if (m_finished)
            return;
        m_finished = true;
        --m_browser.showing;
        Q_EMIT finished(callback, failure);
    }

    LoopbackBrowser &m_browser;
    QUrl m_url;
    QUrl m_callback;
    bool m_finished = false;
};

std::unique_ptr<account::WebAuthSession> LoopbackBrowser::create(QUrl url, QUrl callback)
{
    created.append({ url, callback });
    return std::make_unique<LoopbackSession>(*this, std::move(url), std::move(callback));
}

} // namespace lumack::test
