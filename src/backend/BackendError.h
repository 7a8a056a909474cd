#pragma once

#include <QString>

#include <stdexcept>

namespace lumack::backend {

/// The failure of a backend operation. Thrown by every asynchronous backend operation (and
/// rethrown by `co_await`); callers log `description()` or map it to their own messages.
class BackendError : public std::runtime_error
{
public:
    enum class Kind {
        Network, ///< no HTTP answer: connection refused, dropped, timed out
        Http, ///< an HTTP answer with a failure status (PostgREST, gateway, auth, function)
        MalformedAnswer, ///< a 2xx answer whose body is not what the operation expects
        NotSignedIn, ///< the operation needs a signed-in user and there is none
        NotAvailable, ///< the operation does not exist on this backend
        Invalid, ///< the request itself is invalid (unknown table or column, bad argument)
        Storage, ///< the embedded store cannot be opened, read or written (corrupt file, full disk)
        Realtime, ///< the realtime service refused a channel or ended it (a rejected token, a failed subscription)
        StrayCallback, ///< a sign-in callback that answers no sign-in pending here; the pending one is untouched
    };

    /// `description` is the readable text; for HTTP failures it carries the status, the code and
    /// the message, e.g. "HTTP 409 23505: duplicate key value violates unique constraint".
    BackendError(Kind kind, QString description, int httpStatus = 0, QString code = {});

    Kind kind() const { return m_kind; }
    const QString &description() const { return m_description; }
    int httpStatus() const { return m_httpStatus; }
    const QString &code() const { return m_code; }

private:
    Kind m_kind;
    QString m_description;
    int m_httpStatus;
    QString m_code;
};

} // namespace lumack::backend
