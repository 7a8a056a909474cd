#include "PageFollower.h"

#include <QCoroNetworkReply>
#include <QNetworkReply>
#include <QRegularExpression>

#include <memory>

namespace lumack::test {

namespace {

/// The self-posting form of a page: its action and its hidden fields, form-encoded.
std::optional<std::pair<QUrl, QByteArray>> postedForm(const QByteArray &page)
{
    static const QRegularExpression form(QStringLiteral("<form method=\"post\" action=\"([^\"]*)\">"));
    static const QRegularExpression input(
        QStringLiteral("<input type=\"hidden\" name=\"([^\"]*)\" value=\"([^\"]*)\">"));
    const QString text = QString::fromUtf8(page);
    const QRegularExpressionMatch action = form.match(text);
    if (!action.hasMatch())
        return std::nullopt;
    const auto unescape = [](QString value) {
        return value.replace(QStringLiteral("&quot;"), QStringLiteral("\""))
            .replace(QStringLiteral("&lt;"), QStringLiteral("<"))
            .replace(QStringLiteral("&gt;"), QStringLiteral(">"))
            .replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    };
    QByteArray body;
    for (QRegularExpressionMatchIterator it = input.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch field = it.next();
        if (!body.isEmpty())
            body += '&';
        body += QUrl::toPercentEncoding(unescape(field.captured(1))) + '='
            + QUrl::toPercentEncoding(unescape(field.captured(2)));
    }
    return std::pair { QUrl(unescape(action.captured(1))), body };
}

} // namespace

QCoro::Task<FollowedPage> followPage(QNetworkAccessManager &network, QUrl page, QString callbackScheme)
{
    FollowedPage result;
    QUrl url = std::move(page);
    QByteArray method = "GET";
    QByteArray body;
    for (int hop = 0; hop < 10; ++hop) {
        const bool isCallback = callbackScheme.isEmpty()
            ? url.scheme() != u"http"
            : url.scheme().compare(callbackScheme, Qt::CaseInsensitive) == 0;
        if (isCallback) {
            result.callback = url;
            co_return result;
        }
        if (url.scheme() != u"http") {
            result.shownPage = "no application handles " + url.toEncoded();
            co_return result;
        }
        result.loaded.append(url);
        QNetworkRequest request(url);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        if (method == "POST")
            request.setHeader(
                QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
        std::unique_ptr<QNetworkReply> reply(method == "POST" ? network.post(request, body) : network.get(request));
        co_await reply.get();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QByteArray answer = reply->readAll();
        if (status >= 300 && status < 400) {
            url = url.resolved(QUrl::fromEncoded(reply->rawHeader("Location")));
            if (status == 303 || status == 302) {
                method = "GET";
                body.clear();
            }
            continue;
        }
        const auto form = status == 200 ? postedForm(answer) : std::nullopt;
        if (!form) {
            result.shownPage = answer;
            co_return result;
        }
        url = url.resolved(form->first);
        method = "POST";
        body = form->second;
    }
    result.shownPage = "too many redirects";
    co_return result;
}

} // namespace lumack::test
