#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QNetworkRequest>
#include <QString>
#include <QUrl>

#include <chrono>

class QNetworkAccessManager;

namespace lumack::backend {

/// One answer with a success status.
struct HttpAnswer
{
    int status = 0;
    QByteArray body;
    QByteArray contentType;
};

/// The HTTP side shared by the parts of the hosted-backend client: requests under the project's
/// base URL carrying the anonymous key, sent through one network manager, with failures turned into
/// `BackendError`s. Holds no session: the caller names the bearer of each request.
///
/// Main thread only. The network manager is not owned and must outlive this object and its tasks.
class SupabaseHttp
{
public:
    /// How to read the code of a failure answer. The auth server's JSON `code` member means its own
    /// error code only when the answer carries its API-version header; otherwise it may be the HTTP
    /// status echoed, and `error_code` is the code.
    enum class ErrorForm { Default, Auth };

    /// The largest answer body read by default: 16 MiB, far above a table read at the server's row
    /// limit or a function's answer. A longer body is cut off and thrown as a malformed answer.
    static constexpr qint64 kMaxBodyBytes = 16 * 1024 * 1024;
    /// The largest answer body of the auth server: 1 MiB, far above a session with its user.
    static constexpr qint64 kMaxAuthBodyBytes = 1024 * 1024;

    SupabaseHttp(QUrl projectUrl, QString anonKey, QNetworkAccessManager &network, std::chrono::milliseconds timeout);

    const QString &anonKey() const { return m_anonKey; }
    const QUrl &projectUrl() const { return m_projectUrl; }

    /// A request for `path` (from "/", e.g. "/auth/v1/token") with the `apikey` header, `bearer` as
    /// the Authorization bearer and the request timeout.
    QNetworkRequest request(const QString &path, const QString &bearer) const;

    /// Sends and waits. A failure status, a missing answer, a success whose body broke off, or a
    /// body (of any status) longer than `maxBodyBytes` is thrown as `BackendError`; its description
    /// never holds anything of the request.
    QCoro::Task<HttpAnswer> send(QByteArray verb, QNetworkRequest request, QByteArray body,
        ErrorForm form = ErrorForm::Default, qint64 maxBodyBytes = kMaxBodyBytes);

private:
    QUrl m_projectUrl;
    QString m_anonKey;
    QNetworkAccessManager &m_network;
    std::chrono::milliseconds m_timeout;
};

} // namespace lumack::backend
