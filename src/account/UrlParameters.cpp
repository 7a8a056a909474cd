#include "account/UrlParameters.h"

#include <QUrl>

namespace lumack::account {

QList<UrlParameter> urlParameters(const QString &encoded)
{
    QList<UrlParameter> parameters;
    if (encoded.isEmpty())
        return parameters;
    const auto decode = [](QStringView part) { return QUrl::fromPercentEncoding(part.toUtf8()); };
    for (const QStringView item : QStringView(encoded).split(u'&')) {
        const qsizetype equals = item.indexOf(u'=');
        if (equals < 0)
            parameters.append(UrlParameter { decode(item), std::nullopt });
        else
            parameters.append(UrlParameter { decode(item.left(equals)), decode(item.mid(equals + 1)) });
    }
    return parameters;
}

std::optional<QString> firstValue(const QList<UrlParameter> &parameters, const QString &name)
{
    for (const UrlParameter &parameter : parameters) {
        if (parameter.name != name)
            continue;
        if (parameter.value && !parameter.value->isEmpty())
            return parameter.value;
        return std::nullopt;
    }
    return std::nullopt;
}

QString encodeQuery(const QList<std::pair<QString, QString>> &items)
{
    QByteArray encoded;
    for (const auto &[name, value] : items) {
        if (!encoded.isEmpty())
            encoded += '&';
        encoded += QUrl::toPercentEncoding(name, "/:") + '=' + QUrl::toPercentEncoding(value, "/:");
    }
    return QString::fromLatin1(encoded);
}

} // namespace lumack::account
