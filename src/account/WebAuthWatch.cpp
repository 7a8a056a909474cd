#include "account/WebAuthWatch.h"

#include "signals/Tasks.h"

#include <QPointer>

namespace lumack::account {

struct WebAuthWatchState
{
    QPointer<WebAuthSession> session;
    std::optional<WebAuthEnding> ending;
    std::coroutine_handle<> waiter;
};

WebAuthWatch::WebAuthWatch(WebAuthSession &session)
    : m_state(std::make_shared<WebAuthWatchState>())
{
    m_state->session = &session;
    QObject::connect(&session, &WebAuthSession::finished, &session,
        [state = m_state](const std::optional<QUrl> &callback, const std::optional<WebAuthFailure> &failure) {
            if (state->ending)
                return;
            state->ending = WebAuthEnding { callback, failure };
            if (const std::coroutine_handle<> waiter = std::exchange(state->waiter, {}))
                tasks::runOnMainThread(state->session.data(), [waiter] { waiter.resume(); });
        });
}

bool WebAuthWatch::Awaiter::await_ready() const noexcept
{
    return state->ending.has_value();
}

void WebAuthWatch::Awaiter::await_suspend(std::coroutine_handle<> waiter) const
{
    state->waiter = waiter;
}

WebAuthEnding WebAuthWatch::Awaiter::await_resume() const
{
    return *state->ending;
}

} // namespace lumack::account
