#pragma once

#include "LoopbackHttpServer.h"

#include <QString>
#include <QUrl>

#include <functional>

namespace lumack::test {

/// Apple's web sign-in page as a browser meets it, at Apple's path:
///
/// `GET /auth/authorize?client_id&redirect_uri&response_type=code id_token&response_mode=form_post&scope&state&nonce`
/// answers 200 with an HTML page whose one form posts itself (method post, to `redirect_uri`) as
/// Apple's page does once the user agrees: hidden fields `state`, `code`, `id_token` (whose nonce
/// claim is the request's `nonce`) and, at the user's first sign-in, `user`; or `error` =
/// "user_cancelled_authorize" and `state` when the user cancels (`setUserCancels`). An unknown
/// `client_id` (invalid_client), a `redirect_uri` other than the registered return URL, another
/// response type or mode, a scope beyond "name email", or a missing state or nonce is an error page
/// (400, HTML) without any post. Main thread only.
class FakeAppleSignIn
{
public:
    static constexpr QLatin1StringView kDefaultServicesId { "app.lumack.signin" };
    /// Mints the ID token for a hashed nonce.
    using IdTokenMinter = std::function<QString(const QString &hashedNonce)>;

    explicit FakeAppleSignIn(IdTokenMinter minter);

    void setServicesId(const QString &id) { m_servicesId = id; }
    /// The one return URL registered for the services identifier.
    void setReturnUrl(const QUrl &url) { m_returnUrl = url; }
    void setUserCancels(bool cancels) { m_userCancels = cancels; }

    static bool serves(const QString &path);
    HttpResponse handle(const HttpRequest &request);

private:
    IdTokenMinter m_minter;
    QString m_servicesId { kDefaultServicesId };
    QUrl m_returnUrl;
    bool m_userCancels = false;
    bool m_userSeen = false; ///< `user` is posted only at the first sign-in
};

} // namespace lumack::test
