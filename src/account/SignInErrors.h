#pragma once

#include "account/WebAuthSession.h"

#include <QLatin1StringView>
#include <QString>

#include <exception>
#include <stdexcept>

// The failures the sign-in flows raise between themselves. The coordinator turns every one of
// them into its published message; none reaches the user as it is.
namespace lumack::account {

/// A web authentication session that ended without a callback URL, or could not be shown. Kept as
/// a domain and a code so callers can tell a user's cancel from a failure without reading text.
class WebAuthError final : public std::runtime_error
{
public:
    /// The domain of the failures a session itself reports (`WebAuthFailure`).
    static constexpr QLatin1StringView kSessionDomain { "WebAuthSession" };
    /// Codes in `kSessionDomain`.
    static constexpr int kCancelledByUser = 1;
    static constexpr int kSessionFailed = 2;

    WebAuthError(QString domain, int code, QString description);
    /// The error of a session that finished with `failure`.
    static WebAuthError fromFailure(const WebAuthFailure &failure);

    const QString &domain() const { return m_domain; }
    int code() const { return m_code; }
    const QString &description() const { return m_description; }
    /// The user closed the page or the application cancelled it: the flows stay silent.
    bool isCancelledByUser() const { return m_domain == kSessionDomain && m_code == kCancelledByUser; }

private:
    QString m_domain;
    int m_code;
    QString m_description;
};

/// What the Kakao login reports of its own.
class LoginError final : public std::runtime_error
{
public:
    enum class Kind {
        Kakao, ///< Kakao reported an error: `code` is its error code or text, or "unknown"
        Cancelled, ///< the user declined, or the session ended without a result
    };

    static LoginError kakao(QString code) { return LoginError(Kind::Kakao, std::move(code)); }
    static LoginError cancelled() { return LoginError(Kind::Cancelled, {}); }

    Kind kind() const { return m_kind; }
    const QString &code() const { return m_code; }

    friend bool operator==(const LoginError &a, const LoginError &b)
    {
        return a.m_kind == b.m_kind && a.m_code == b.m_code;
    }

private:
    LoginError(Kind kind, QString code);

    Kind m_kind;
    QString m_code;
};

/// The readable description of a caught failure: a backend error's or sign-in error's own
/// description, else `what()`.
QString describeFailure(const std::exception_ptr &failure);

} // namespace lumack::account
