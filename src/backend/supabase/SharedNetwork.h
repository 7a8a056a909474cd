#pragma once

#include <QNetworkReply>
#include <QPointer>
#include <QUrl>

class QNetworkAccessManager;

namespace lumack::backend {

/// The process's one network access manager: every HTTP request of the application goes through it,
/// so connections to the backend are pooled and kept alive across requests. Created on first use as
/// a child of the QCoreApplication (which must exist) and destroyed with it; main thread only.
QNetworkAccessManager &sharedNetworkAccessManager();

/// Holds a reply for the length of one request and deletes it afterwards (later, so a finished
/// signal still being delivered is safe) unless its manager has already deleted it. Lets a
/// coroutine frame own a reply whatever ends first: the request, the frame or the manager.
class OwnedReply
{
public:
    explicit OwnedReply(QNetworkReply *reply)
        : m_reply(reply)
    { }
    ~OwnedReply()
    {
        if (m_reply)
            m_reply->deleteLater();
    }
    OwnedReply(const OwnedReply &) = delete;
    OwnedReply &operator=(const OwnedReply &) = delete;

    QNetworkReply *get() const { return m_reply.data(); }
    QNetworkReply *operator->() const { return m_reply.data(); }

private:
    QPointer<QNetworkReply> m_reply;
};

/// Aborts `reply` as soon as its body grows beyond `maxBytes`, or its Content-Length announces
/// more, so that no server can make this process hold an answer of any size. The reply then
/// finishes with `OperationCanceledError`, and `bodyCapExceeded` tells that abort from others. Call
/// it right after the request is sent; main thread only.
void capBody(QNetworkReply &reply, qint64 maxBytes);
/// Whether `capBody` aborted `reply`.
bool bodyCapExceeded(const QNetworkReply &reply);

} // namespace lumack::backend
