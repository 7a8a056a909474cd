#include "backend/supabase/SupabaseHttp.h"

#include "backend/BackendError.h"
#include "backend/EndpointUrl.h"
#include "backend/supabase/SharedNetwork.h"
#include "backend/supabase/SupabaseFailures.h"

#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>

namespace lumack::backend {

SupabaseHttp::SupabaseHttp(
    QUrl projectUrl, QString anonKey, QNetworkAccessManager &network, std::chrono::milliseconds timeout)
    : m_projectUrl(std::move(projectUrl))
    , m_anonKey(std::move(anonKey))
    , m_network(network)
    , m_timeout(timeout)
{ }

QNetworkRequest SupabaseHttp::request(const QString &path, const QString &bearer) const
{
    QNetworkRequest request(endpointUrl(m_projectUrl, path));
    request.setRawHeader("apikey", m_anonKey.toUtf8());
    request.setRawHeader("Authorization", "Bearer " + bearer.toUtf8());
    request.setTransferTimeout(static_cast<int>(m_timeout.count()));
    return request;
}

QCoro::Task<HttpAnswer> SupabaseHttp::send(
    QByteArray verb, QNetworkRequest request, QByteArray body, ErrorForm form, qint64 maxBodyBytes)
{
    const OwnedReply reply(verb == "GET" ? m_network.get(request)
            : verb == "POST"             ? m_network.post(request, body)
                                         : m_network.sendCustomRequest(request, verb, body));
    capBody(*reply.get(), maxBodyBytes);
    co_await reply.get();
    if (!reply.get())
        throw BackendError(BackendError::Kind::Network, QStringLiteral("Network error: the request was abandoned"));
    if (bodyCapExceeded(*reply.get()))
        throw answerTooLarge(maxBodyBytes);

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const bool success = status.isValid() && status.toInt() >= 200 && status.toInt() < 300;
    // A success status whose body broke off is as undelivered as no answer at all.
    if (!status.isValid() || (success && reply->error() != QNetworkReply::NoError))
        throw failureFromNetwork(*reply.get(), m_timeout);
    HttpAnswer answer { status.toInt(), reply->readAll(),
        reply->header(QNetworkRequest::ContentTypeHeader).toByteArray() };
    if (!success)
        throw form == ErrorForm::Auth ? failureFromAuthAnswer(answer.status, answer.body, *reply.get())
                                      : failureFromAnswer(answer.status, answer.body, *reply.get());
    co_return answer;
}

} // namespace lumack::backend
