#include "app/FormPosterNetwork.h"

#include "backend/BackendError.h"
#include "backend/supabase/SharedNetwork.h"
#include "backend/supabase/SupabaseFailures.h"

#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace lumack::app {

FormPosterNetwork::FormPosterNetwork(QNetworkAccessManager &network)
    : m_network(network)
{ }

QCoro::Task<account::FormAnswer> FormPosterNetwork::post(account::FormPost request)
{
    QNetworkRequest outgoing(request.url);
    outgoing.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    outgoing.setTransferTimeout(static_cast<int>(request.timeout.count()));
    for (const auto &[name, value] : std::as_const(request.headers))
        outgoing.setRawHeader(name, value);
    const backend::OwnedReply reply(m_network.post(outgoing, request.body));
    backend::capBody(*reply.get(), kMaxAnswerBytes);
    co_await reply.get();
    if (!reply.get())
        throw backend::BackendError(
            backend::BackendError::Kind::Network, QStringLiteral("Network error: the request was abandoned"));
    if (backend::bodyCapExceeded(*reply.get()))
        throw backend::answerTooLarge(kMaxAnswerBytes);
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // An answer whose body broke off counts as no answer: its status alone proves nothing.
    const QNetworkReply::NetworkError error = reply->error();
    if (!status.isValid() || (error != QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied))
        throw backend::failureFromNetwork(*reply.get(), request.timeout);
    co_return account::FormAnswer { status.toInt(), reply->readAll() };
}

} // namespace lumack::app
