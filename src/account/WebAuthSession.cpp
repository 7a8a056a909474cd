#include "account/WebAuthSession.h"

namespace lumack::account {

bool WebAuthSessions::isCallbackTo(const QUrl &url, const QUrl &callback)
{
    // An empty path and "/" name the same place; a port or user information never belongs to a
    // callback.
    const auto samePath = [](const QString &left, const QString &right) {
        return left == right || (left.isEmpty() && right == u"/") || (left == u"/" && right.isEmpty());
    };
    return url.isValid() && url.scheme().compare(callback.scheme(), Qt::CaseInsensitive) == 0
        && url.host().compare(callback.host(), Qt::CaseInsensitive) == 0 && url.port() == -1 && url.userInfo().isEmpty()
        && samePath(url.path(), callback.path());
}

} // namespace lumack::account
