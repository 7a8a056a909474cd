#include "account/WebAuthSession.h"

#include "account/UrlParameters.h"

#include <algorithm>

namespace lumack::account {

namespace {

/// Whether `carried` (an encoded query or fragment) has every parameter of `expected` with its
/// value; the first item of a name counts, as the flows read it.
bool carriesBack(const QString &carried, const QString &expected)
{
    const QList<UrlParameter> found = urlParameters(carried);
    const QList<UrlParameter> wanted = urlParameters(expected);
    return std::all_of(wanted.cbegin(), wanted.cend(), [&found](const UrlParameter &parameter) {
        const auto first = std::find_if(found.cbegin(), found.cend(),
            [&parameter](const UrlParameter &item) { return item.name == parameter.name; });
        return first != found.cend() && first->value == parameter.value;
    });
}

} // namespace

bool WebAuthSessions::isCallbackTo(const QUrl &url, const QUrl &callback)
{
    // An empty path and "/" name the same place; a port or user information never belongs to a
    // callback.
    const auto samePath = [](const QString &left, const QString &right) {
        return left == right || (left.isEmpty() && right == u"/") || (left == u"/" && right.isEmpty());
    };
    return url.isValid() && url.scheme().compare(callback.scheme(), Qt::CaseInsensitive) == 0
        && url.host().compare(callback.host(), Qt::CaseInsensitive) == 0 && url.port() == -1 && url.userInfo().isEmpty()
        && samePath(url.path(), callback.path())
        && carriesBack(url.query(QUrl::FullyEncoded), callback.query(QUrl::FullyEncoded))
        && carriesBack(url.fragment(QUrl::FullyEncoded), callback.fragment(QUrl::FullyEncoded));
}

} // namespace lumack::account
