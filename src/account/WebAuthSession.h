#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

// What the sign-in flows need of the desktop: a provider's sign-in page shown to the user until the
// browser comes back on the application's own URL scheme. The platform layer implements it (the
// user's default browser plus a scheme handler on Linux); tests wire fakes. Main thread only.
namespace lumack::account {

/// How a web authentication session ended without a callback URL.
struct WebAuthFailure
{
    enum class Kind {
        /// The user gave up: cancelled in the application, or no callback came in time. The sign-in
        /// flows treat it as silent.
        CancelledByUser,
        /// Anything else; `description` says what, in the platform's words.
        Failed,
    };
    Kind kind = Kind::Failed;
    QString description;
};

/// One sign-in page, shown once. The owner keeps the object until `finished` (or `cancel`).
class WebAuthSession : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    /// Shows the page. False when it cannot be shown (no browser, the URL refused); nothing is
    /// emitted then.
    virtual bool start() = 0;
    /// Ends a started session as cancelled by the user: `finished` with `CancelledByUser`, unless
    /// it has already finished. Safe to call at any time.
    virtual void cancel() = 0;

Q_SIGNALS:
    /// Emitted exactly once after a successful `start()`: the callback URL (its scheme is the one
    /// the session was made for), or the failure; both empty when the session ended without either.
    void finished(const std::optional<QUrl> &callback, const std::optional<lumack::account::WebAuthFailure> &failure);
};

/// Makes web authentication sessions.
class WebAuthSessions
{
public:
    virtual ~WebAuthSessions() = default;
    /// A session showing `url` that accepts only a callback to `callback`, the redirect the flow
    /// registered: the same scheme and host (compared without regard to case), no port or user
    /// information, the same path; its query and fragment are the answer. Parameters in the query
    /// or fragment of `callback` itself are what the flow sent and expects back (the random
    /// `state` of an OAuth request): the callback must carry each of them, in the same part, with
    /// the same value. Any other URL never reaches the flow and leaves it waiting, so a page
    /// cannot push its own code into a sign-in under way, nor end it. The browser's own cookies
    /// are used, so a provider login the user already has is reused. An empty `url` shows nothing:
    /// the session only waits for the callback of a page the flow has shown already.
    virtual std::unique_ptr<WebAuthSession> create(QUrl url, QUrl callback) = 0;

    /// Whether `url` is a callback to `callback` in the sense of `create`.
    static bool isCallbackTo(const QUrl &url, const QUrl &callback);
};

} // namespace lumack::account
