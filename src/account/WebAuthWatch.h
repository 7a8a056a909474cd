#pragma once

#include "account/WebAuthSession.h"

#include <QUrl>

#include <coroutine>
#include <memory>
#include <optional>

namespace lumack::account {

/// How a shown web authentication session ended: the callback URL, the failure, or neither.
struct WebAuthEnding
{
    std::optional<QUrl> callback;
    std::optional<WebAuthFailure> failure;
};

struct WebAuthWatchState;

/// Waits for the one `finished` of a session. Make it before `start()`, so an ending emitted while
/// the session starts is kept. `co_await watch.ended()` resumes from a later turn of the event loop,
/// never inside the session's emission, so the waiter may destroy the session at once. A second
/// `finished` is ignored. The session must outlive the wait; main thread only.
class WebAuthWatch final
{
public:
    explicit WebAuthWatch(WebAuthSession &session);

    struct Awaiter
    {
        std::shared_ptr<WebAuthWatchState> state;
        bool await_ready() const noexcept;
        void await_suspend(std::coroutine_handle<> waiter) const;
        WebAuthEnding await_resume() const;
    };
    Awaiter ended() const { return Awaiter { m_state }; }

private:
    std::shared_ptr<WebAuthWatchState> m_state;
};

} // namespace lumack::account
