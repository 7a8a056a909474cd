#include "app/FeedDownloaderNetwork.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

#include <optional>

namespace lumack::app {

namespace {

using shell::FeedResponse;

/// One feed download over one reply, which belongs to the network manager: it is cut loose and
/// aborted when the download is abandoned.
class NetworkFeedDownload final : public shell::FeedDownload
{
public:
    NetworkFeedDownload(QNetworkAccessManager &network, shell::FeedRequest request)
        : m_request(std::move(request))
    {
        QNetworkRequest http(m_request.url);
        http.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
        http.setRawHeader("Accept", "application/rss+xml, application/xml;q=0.9, */*;q=0.1");
        m_reply = network.get(http);
        connect(m_reply, &QNetworkReply::redirected, this, [this](const QUrl &target) {
            if (!m_request.mayRedirectTo || m_request.mayRedirectTo(target)) {
                Q_EMIT m_reply->redirectAllowed();
                return;
            }
            FeedResponse refused;
            refused.failure = FeedResponse::Failure::RefusedRedirect;
            refused.redirectTarget = target;
            cutShort(refused);
        });
        connect(m_reply, &QNetworkReply::downloadProgress, this, [this](qint64 received, qint64) {
            if (received <= m_request.maxBytes || m_cutShort)
                return;
            FeedResponse tooLarge;
            tooLarge.failure = FeedResponse::Failure::TooLarge;
            cutShort(tooLarge);
        });
        connect(m_reply, &QNetworkReply::finished, this, &NetworkFeedDownload::finish);
    }

    ~NetworkFeedDownload() override
    {
        if (m_reply) {
            m_reply->disconnect(this);
            m_reply->abort();
            m_reply->deleteLater();
        }
    }

private:
    void cutShort(const FeedResponse &why)
    {
        m_cutShort = why;
        m_reply->abort();
    }

    void finish()
    {
        QNetworkReply *reply = m_reply;
        m_reply = nullptr;
        reply->deleteLater();
        Q_EMIT finished(responseOf(*reply));
    }

    FeedResponse responseOf(QNetworkReply &reply) const
    {
        if (m_cutShort)
            return *m_cutShort;
        FeedResponse response;
        const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // Checked first: a reply given up among redirects carries no final answer of the feed's, only
        // what the last hop left in its status (a redirect's, or an informational one).
        const int code = status.toInt();
        const bool amongRedirects = status.isValid() && (code < 200 || (code >= 301 && code <= 308 && code != 304));
        if (reply.error() == QNetworkReply::TooManyRedirectsError || amongRedirects) {
            response.failure = FeedResponse::Failure::RedirectLoop;
        } else if (!status.isValid()) {
            response.failure = FeedResponse::Failure::Unreachable;
            response.detail = reply.errorString();
        } else if (status.toInt() < 200 || status.toInt() > 299) {
            response.failure = FeedResponse::Failure::HttpStatus;
            response.httpStatus = status.toInt();
            response.reasonPhrase = reply.attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
        } else if (reply.error() != QNetworkReply::NoError) {
            // A body that broke off is no feed, even when it happens to parse.
            response.failure = FeedResponse::Failure::BrokenOff;
            response.detail = reply.errorString();
        } else {
            response.body = reply.readAll();
        }
        return response;
    }

    shell::FeedRequest m_request;
    QPointer<QNetworkReply> m_reply;
    std::optional<FeedResponse> m_cutShort;
};

} // namespace

std::unique_ptr<shell::FeedDownload> FeedDownloaderNetwork::get(const shell::FeedRequest &request)
{
    return std::make_unique<NetworkFeedDownload>(m_network, request);
}

} // namespace lumack::app
