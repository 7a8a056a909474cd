#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QUrl>

#include <chrono>
#include <utility>

// The sign-in flows' one request to a party outside the backend project (a provider's token
// endpoint). An interface so that this layer stays free of the network library; the application
// supplies the implementation.
namespace lumack::account {

/// One form POST. `body` is already encoded; `headers` are sent as given, after nothing else.
struct FormPost
{
    QUrl url;
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;
    /// The request fails when nothing arrives for this long.
    std::chrono::milliseconds timeout { 60'000 };
};

/// The answer, whatever its status.
struct FormAnswer
{
    int status = 0;
    QByteArray body;
};

/// Sends form posts. Main thread only.
class FormPoster
{
public:
    virtual ~FormPoster() = default;
    /// The answer of any HTTP status. A transport failure (no connection, no answer in time,
    /// a broken TLS handshake) throws `backend::BackendError` of kind `Network`, its description
    /// beginning with "Network error".
    virtual QCoro::Task<FormAnswer> post(FormPost request) = 0;
};

} // namespace lumack::account
