#pragma once

#include <QString>
#include <QUrl>

#include <optional>

// The Korean texts the sign-in flows show, and how an error or a callback URL is turned into one.
// Pure functions; any thread.
namespace lumack::account {

/// The message for a failed sign-in whose error reads `description` (the first matching rule wins):
/// a wrong login, an already registered address, a short password, the network, a known OAuth
/// error code, else the generic message.
QString friendlyMessage(const QString &description);
/// The OAuth error code an error text mentions in any letter case ("redirect_uri_mismatch",
/// "invalid_client" or "access_denied", tried in that order).
std::optional<QString> oauthErrorCode(const QString &text);
/// The message for an OAuth error code (exact comparison); unknown codes are shown verbatim.
QString oauthErrorMessage(const QString &code);
/// The OAuth error code a provider put into a callback URL: the first "error" parameter of the
/// query, else of the fragment read as a query.
std::optional<QString> callbackError(const QUrl &callback);
/// The message for a Kakao error code ("KOE009" has its own; others are shown verbatim).
QString kakaoErrorMessage(const QString &code);

namespace messages {
inline const QString kGeneric = QStringLiteral("로그인에 문제가 생겼어요. 잠시 뒤 다시 시도해주세요.");
inline const QString kCannotOpenWindow = QStringLiteral("로그인 창을 열지 못했어요. 다시 시도해주세요.");
inline const QString kNoCallback = QStringLiteral("OAuth callback에 응답이 없어요.");
inline const QString kKakaoNoSession = QStringLiteral("카카오 로그인 세션을 만들지 못했어요. 다시 시도해주세요.");
inline const QString kAppleMissingAnswer = QStringLiteral("Apple 로그인 정보를 받지 못했어요. 다시 시도해주세요.");
/// The message for an error Apple's web sign-in reported (other than a cancel).
QString appleError(const QString &error);
} // namespace messages

} // namespace lumack::account
