#include "account/SignInMessages.h"

#include "account/UrlParameters.h"

namespace lumack::account {

namespace {

bool containsAny(const QString &text, std::initializer_list<const char16_t *> needles)
{
    for (const char16_t *needle : needles) {
        if (text.contains(QStringView(needle)))
            return true;
    }
    return false;
}

} // namespace

QString friendlyMessage(const QString &description)
{
    const QString text = description.toLower();
    if (containsAny(text, { u"invalid login", u"invalid_credentials" }))
        return QStringLiteral("이메일이나 비밀번호가 맞지 않아요. 다시 한 번 확인해주세요.");
    if (containsAny(text, { u"user already registered", u"already registered" }))
        return QStringLiteral("이미 가입된 이메일이에요. 로그인을 시도해주세요.");
    if (text.contains(u"password") && text.contains(u"short"))
        return QStringLiteral("비밀번호는 6자 이상이어야 해요.");
    if (containsAny(text, { u"network", u"offline", u"connection" }))
        return QStringLiteral("네트워크 연결을 확인해주세요.");
    if (const std::optional<QString> code = oauthErrorCode(text))
        return oauthErrorMessage(*code);
    return messages::kGeneric;
}

std::optional<QString> oauthErrorCode(const QString &text)
{
    const QString lower = text.toLower();
    if (containsAny(lower, { u"redirect_uri_mismatch", u"redirect uri mismatch" }))
        return QStringLiteral("redirect_uri_mismatch");
    if (containsAny(lower, { u"invalid_client", u"invalid client" }))
        return QStringLiteral("invalid_client");
    if (lower.contains(u"access_denied"))
        return QStringLiteral("access_denied");
    return std::nullopt;
}

QString oauthErrorMessage(const QString &code)
{
    if (code == u"redirect_uri_mismatch")
        return QStringLiteral("Mac 앱의 로그인 설정이 아직 안 끝났어요. 잠시 뒤 다시 시도하거나, 같은 계정으로 "
                              "iPhone 루맥 앱에서 먼저 로그인해주세요.");
    if (code == u"invalid_client")
        return QStringLiteral("구글/카카오 연동에 문제가 있어요. 운영자에게 문의해주세요.");
    if (code == u"access_denied")
        return QStringLiteral("로그인을 취소하셨어요. 다시 시도하시려면 버튼을 눌러주세요.");
    if (code == u"server_error")
        return QStringLiteral("구글/카카오 서버에 일시적 문제가 있어요. 잠시 뒤 다시 시도해주세요.");
    return QStringLiteral("로그인 중 문제가 생겼어요 (") + code + QStringLiteral("). 잠시 뒤 다시 시도해주세요.");
}

std::optional<QString> callbackError(const QUrl &callback)
{
    QList<UrlParameter> parameters = urlParameters(callback.query(QUrl::FullyEncoded));
    parameters += urlParameters(callback.fragment(QUrl::FullyEncoded));
    for (const UrlParameter &parameter : std::as_const(parameters)) {
        if (parameter.name == u"error")
            return parameter.value && !parameter.value->isEmpty() ? parameter.value : std::nullopt;
    }
    return std::nullopt;
}

QString kakaoErrorMessage(const QString &code)
{
    if (code == u"KOE009")
        return QStringLiteral("카카오 로그인 설정이 아직 끝나지 않았어요. 잠시 뒤 다시 시도해주세요.");
    return QStringLiteral("카카오 로그인에 문제가 생겼어요 (") + code + QStringLiteral("). 잠시 뒤 다시 시도해주세요.");
}

QString messages::appleError(const QString &error)
{
    return QStringLiteral("Apple 로그인에 문제가 생겼어요 (") + error + QStringLiteral("). 잠시 뒤 다시 시도해주세요.");
}

} // namespace lumack::account
