#pragma once

#include <QList>
#include <QString>
#include <QUrl>

#include <optional>
#include <utility>

// Query strings as the sign-in flows write and read them. Pure functions; any thread.
namespace lumack::account {

/// One `name[=value]` item of a query string, percent-decoded ("+" stays "+"). `value` is empty
/// when the item has no "=".
struct UrlParameter
{
    QString name;
    std::optional<QString> value;
};

/// The items of an encoded query string (a URL's query, or its fragment read as one), in order.
QList<UrlParameter> urlParameters(const QString &encoded);
/// The value of the first item named `name`, when that item has a non-empty value.
std::optional<QString> firstValue(const QList<UrlParameter> &parameters, const QString &name);
/// "name=value&…" in the given order, every byte outside the unreserved set, ":" and "/"
/// percent-encoded (so a space is "%20" and a "+" is "%2B", also in a form body).
QString encodeQuery(const QList<std::pair<QString, QString>> &items);

} // namespace lumack::account
