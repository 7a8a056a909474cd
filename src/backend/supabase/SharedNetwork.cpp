#include "backend/supabase/SharedNetwork.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QPointer>

namespace lumack::backend {

QNetworkAccessManager &sharedNetworkAccessManager()
{
    static QPointer<QNetworkAccessManager> manager;
    if (!manager)
        manager = new QNetworkAccessManager(QCoreApplication::instance());
    return *manager;
}

QUrl projectEndpoint(const QUrl &projectUrl, const QString &path)
{
    QUrl url = projectUrl;
    QString basePath = url.path();
    while (basePath.endsWith(u'/'))
        basePath.chop(1);
    url.setPath(basePath + path);
    url.setQuery(QString());
    url.setFragment(QString());
    return url;
}

} // namespace lumack::backend
