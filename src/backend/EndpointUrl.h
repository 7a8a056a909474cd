#pragma once

#include <QString>
#include <QUrl>

namespace lumack::backend {

/// The URL of `path` (starting with "/", e.g. "/rest/v1/") under a service's base URL, whose own
/// path may or may not end in "/"; the base URL's query and fragment are dropped. Serves the
/// hosted project's endpoints and the sign-in providers' alike.
QUrl endpointUrl(const QUrl &base, const QString &path);

/// `url` as it may be printed or logged: scheme, host, port and path only. The user information
/// (a password written into the URL), the query and the fragment (tokens, codes) are left out.
/// Every place that shows a URL to a person or a log goes through here.
QString shownUrl(const QUrl &url);
/// The same for a URL written as text (a setting, a variable): parsed leniently first; text that
/// is no URL at all is shown as "(not a URL)", since it may be a secret typed in the wrong place.
QString shownUrl(const QString &text);

} // namespace lumack::backend
