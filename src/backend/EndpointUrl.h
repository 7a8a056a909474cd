#pragma once

#include <QString>
#include <QUrl>

namespace lumack::backend {

/// The URL of `path` (starting with "/", e.g. "/rest/v1/") under a service's base URL, whose own
/// path may or may not end in "/"; the base URL's query and fragment are dropped. Serves the
/// hosted project's endpoints and the sign-in providers' alike.
QUrl endpointUrl(const QUrl &base, const QString &path);

} // namespace lumack::backend
