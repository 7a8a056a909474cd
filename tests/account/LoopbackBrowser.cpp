#include "LoopbackBrowser.h"

#include "PageFollower.h"
#include "signals/Logging.h"
#include "signals/Tasks.h"

namespace lumack::test {

class LoopbackSession final : public account::WebAuthSession
{
public:
    LoopbackSession(LoopbackBrowser &browser, QUrl url, QString scheme)
        : m_browser(browser)
        , m_url(std::move(url))
        , m_scheme(std::move(scheme))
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
        FollowedPage followed = co_await followPage(m_browser.m_network, m_url, m_scheme);
        if (!self)
            co_return;
        m_browser.loaded.append(followed.loaded);
        if (followed.callback)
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
    QString m_scheme;
    bool m_finished = false;
};

std::unique_ptr<account::WebAuthSession> LoopbackBrowser::create(QUrl url, QString callbackScheme)
{
    created.append({ url, callbackScheme });
    return std::make_unique<LoopbackSession>(*this, std::move(url), std::move(callbackScheme));
}

} // namespace lumack::test
