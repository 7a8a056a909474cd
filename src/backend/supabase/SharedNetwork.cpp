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

namespace {

constexpr const char *kCapExceeded = "lumackBodyCapExceeded";

} // namespace

void capBody(QNetworkReply &reply, qint64 maxBytes)
{
    QObject::connect(
        &reply, &QNetworkReply::downloadProgress, &reply, [&reply, maxBytes](qint64 received, qint64 total) {
            if ((received <= maxBytes && total <= maxBytes) || bodyCapExceeded(reply))
                return;
            reply.setProperty(kCapExceeded, true);
            reply.abort();
        });
}

bool bodyCapExceeded(const QNetworkReply &reply)
{
    return reply.property(kCapExceeded).toBool();
}

} // namespace lumack::backend
