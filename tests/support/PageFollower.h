#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QNetworkAccessManager>
#include <QString>
#include <QUrl>

#include <optional>

namespace lumack::test {

/// Where a browser ended up on the loopback stand-ins of the sign-in flows.
struct FollowedPage
{
    /// The first URL on the awaited callback scheme, when one was reached.
    std::optional<QUrl> callback;
    /// Otherwise the page that stayed shown (an error page, "no application handles …").
    QByteArray shownPage;
    /// Every URL loaded over HTTP, in order.
    QList<QUrl> loaded;
};

/// Does what a browser does with a sign-in page on the loopback stand-ins: opens `page` over plain
/// HTTP, follows redirects (302 and 303 as GET, others keeping the method), and submits a page's
/// self-posting form (the form post of Apple's web sign-in), until a URL on `callbackScheme` comes
/// up. An empty `callbackScheme` accepts any scheme other than http. At most ten hops. The network
/// must outlive the task.
QCoro::Task<FollowedPage> followPage(QNetworkAccessManager &network, QUrl page, QString callbackScheme);

} // namespace lumack::test
