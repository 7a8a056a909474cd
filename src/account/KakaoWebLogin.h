#pragma once

#include "account/FormPoster.h"
#include "account/SignInSettings.h"
#include "account/WebAuthSession.h"

#include <QByteArray>
#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <chrono>

namespace lumack::account {

/// A Kakao access token for the user, without any Kakao library: Kakao's authorization-code flow
/// with PKCE (S256) shown in a web authentication session, and the code exchanged at Kakao's token
/// endpoint by this object. Each authorize request carries a random `state`, and only a redirect
/// carrying it back is taken (`WebAuthSessions::create`): a code pushed onto the scheme by another
/// page is ignored, and the sign-in goes on waiting for its own. Nothing is kept between sign-ins:
/// each makes its own verifier and state, and neither the code nor the token is stored.
///
/// Main thread only. The sessions factory and the poster must outlive the object; a sign-in still
/// running when the object is destroyed ends with `LoginError::cancelled()`.
class KakaoWebLogin final : public QObject
{
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kTokenTimeout { 60'000 };

    KakaoWebLogin(WebAuthSessions &sessions, FormPoster &poster, SignInSettings settings, QObject *parent = nullptr);

    /// The access token. Fails with `LoginError`, with a `WebAuthError` of the session (a user's
    /// cancel stays a cancel), or with the poster's transport error.
    QCoro::Task<QString> signIn();
    /// Shows Kakao's authorize page with a new state; returns the authorization code of the
    /// redirect that carries that state back.
    QCoro::Task<QString> authorize(QString codeChallenge);
    /// Exchanges `code` for the access token.
    QCoro::Task<QString> exchangeCode(QString code, QString verifier);

    /// Ends the authorize page shown now, if any, as cancelled by the user.
    void cancel();

    /// "kakao<app key>://oauth".
    QString redirectUri() const;
    /// "kakao<app key>": the only scheme the session accepts back.
    QString callbackScheme() const;
    /// The authorize URL: client_id, redirect_uri, response_type, ka, code_challenge,
    /// code_challenge_method, state, in this order.
    QUrl authorizeUrl(const QString &codeChallenge, const QString &state) const;
    /// The only redirect the sign-in of `state` accepts: `redirectUri()` carrying `state` back.
    QUrl expectedCallback(const QString &state) const;
    /// The token request for `code` and `verifier`.
    FormPost tokenRequest(const QString &code, const QString &verifier) const;
    /// The KA descriptor with this system's kernel version.
    QString kaHeaderValue() const;

    /// A new PKCE verifier: 32 secure random bytes in Base64url without padding (43 characters).
    static QString makeCodeVerifier();
    /// The S256 challenge of `verifier`: Base64url without padding of its SHA-256 (43 characters).
    static QString codeChallenge(const QString &verifier);
    /// The KA descriptor. Its "os/" piece names the system honestly: "linux-<major>.<minor>" of
    /// `kernelVersion` ("6.1.0-18-amd64" gives "linux-6.1"; missing numbers read 0).
    static QString kaHeaderValue(
        const QString &kernelVersion, const QString &bundleIdentifier, const QString &appVersion);
    /// The authorization code of Kakao's redirect; otherwise the `LoginError` it carries.
    static QString codeFromCallback(const QUrl &callback);
    /// The access token of a token endpoint answer (any status); otherwise `LoginError::kakao`
    /// with its "error_code", else its "error", else "unknown" (empty texts count as absent).
    static QString accessTokenFromAnswer(const QByteArray &body);

private:
    WebAuthSessions &m_sessions;
    FormPoster &m_poster;
    SignInSettings m_settings;
    QPointer<WebAuthSession> m_session; ///< the page shown now; not owned
};

} // namespace lumack::account
