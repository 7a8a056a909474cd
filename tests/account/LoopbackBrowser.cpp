#include "LoopbackBrowser.h"

#include "signals/Logging.h"
#include "signals/Tasks.h"

#include <QCoroNetworkReply>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QUrlQuery>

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

class LoopbackSession final : public account::WebAuthSession
{
public:
    LoopbackSession(LoopbackBrowser &browser, QUrl url, QString scheme)
        : m_browser(browser)
        , m_url(std::move(url))
        , m_scheme(std::move(scheme))
    { }

    bool start() override
    {
        if (m_browser.behaviour == LoopbackBrowser::Behaviour::CannotStart)
            return false;
        ++m_browser.showing;
        tasks::runOnMainThread(this, [this] { run(); });
        return true;
    }

    void cancel() override
    {
        finish(std::nullopt, account::WebAuthFailure { account::WebAuthFailure::Kind::CancelledByUser, {} });
    }

private:
    void run()
    {
        using Behaviour = LoopbackBrowser::Behaviour;
        switch (m_browser.behaviour) {
        case Behaviour::Follow:
            tasks::startDetached(navigate(), lcAccount(), "LoopbackSession");
            return;
        case Behaviour::UserCloses:
            cancel();
            return;
        case Behaviour::EndsEmpty:
            finish(std::nullopt, std::nullopt);
            return;
        case Behaviour::Fails:
            finish(
                std::nullopt, account::WebAuthFailure { account::WebAuthFailure::Kind::Failed, m_browser.failureText });
            return;
        case Behaviour::Answers:
            finish(m_browser.answer(m_url), std::nullopt);
            return;
        case Behaviour::CannotStart:
        case Behaviour::Stays:
            return;
        }
    }

    QCoro::Task<void> navigate()
    {
        QPointer<LoopbackSession> self(this);
        QUrl url = m_url;
        QByteArray method = "GET";
        QByteArray body;
        for (int hop = 0; hop < 10; ++hop) {
            if (url.scheme().compare(m_scheme, Qt::CaseInsensitive) == 0) {
                finish(url, std::nullopt);
                co_return;
            }
            if (url.scheme() != u"http") {
                m_browser.shownPage = "no application handles " + url.toEncoded();
                co_return;
            }
            m_browser.loaded.append(url);
            QNetworkRequest request(url);
            request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
            if (method == "POST")
                request.setHeader(
                    QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
            std::unique_ptr<QNetworkReply> reply(
                method == "POST" ? m_browser.m_network.post(request, body) : m_browser.m_network.get(request));
            co_await reply.get();
            if (!self)
                co_return;
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            const QByteArray page = reply->readAll();
            if (status >= 300 && status < 400) {
                url = url.resolved(QUrl::fromEncoded(reply->rawHeader("Location")));
                if (status == 303 || status == 302) {
                    method = "GET";
                    body.clear();
                }
                continue;
            }
            const auto form = status == 200 ? postedForm(page) : std::nullopt;
            if (!form) {
                m_browser.shownPage = page;
                co_return;
            }
            url = url.resolved(form->first);
            method = "POST";
            body = form->second;
        }
        m_browser.shownPage = "too many redirects";
    }

    void finish(const std::optional<QUrl> &callback, const std::optional<account::WebAuthFailure> &failure)
    {
        if (m_finished)
            return;
        m_finished = true;
        --m_browser.showing;
        Q_EMIT finished(callback, failure);
    }

    LoopbackBrowser &m_browser;
    QUrl m_url;
    QString m_scheme;
    bool m_finished = false;
};

std::unique_ptr<account::WebAuthSession> LoopbackBrowser::create(QUrl url, QString callbackScheme)
{
    created.append({ url, callbackScheme });
    return std::make_unique<LoopbackSession>(*this, std::move(url), std::move(callbackScheme));
}

} // namespace lumack::test
