#include "backend/EndpointUrl.h"

namespace lumack::backend {

QUrl endpointUrl(const QUrl &base, const QString &path)
{
    QUrl url = base;
    QString basePath = url.path();
    while (basePath.endsWith(u'/'))
        basePath.chop(1);
    url.setPath(basePath + path);
    url.setQuery(QString());
    url.setFragment(QString());
    return url;
}

QString shownUrl(const QUrl &url)
{
    return url.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
}

QString shownUrl(const QString &text)
{
    const QUrl url(text, QUrl::TolerantMode);
    return url.isValid() ? shownUrl(url) : QStringLiteral("(not a URL)");
}

} // namespace lumack::backend
