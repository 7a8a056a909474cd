#include "shell/UpdateFeed.h"

#include "backend/BackendConfig.h"

#include <QXmlStreamReader>

#include <algorithm>

namespace lumack::shell {

namespace {

/// The elements of one `<item>` this application reads, as written in the feed.
struct FeedItem
{
    QString title;
    QString version;
    QString shortVersion;
    QString link;
    QString description;
    std::optional<QString> enclosureUrl;
};

bool isRss(const QXmlStreamReader &xml, QLatin1StringView name)
{
    return xml.namespaceUri().isEmpty() && xml.name() == name;
}

FeedItem readItem(QXmlStreamReader &xml)
{
    FeedItem item;
    while (xml.readNextStartElement()) {
        if (isRss(xml, QLatin1StringView("title"))) {
            item.title = xml.readElementText(QXmlStreamReader::SkipChildElements).trimmed();
        } else if (isRss(xml, QLatin1StringView("link"))) {
            item.link = xml.readElementText(QXmlStreamReader::SkipChildElements).trimmed();
        } else if (isRss(xml, QLatin1StringView("description"))) {
            // Unescaped markup is not valid RSS; its text is kept rather than failing the feed.
            item.description = xml.readElementText(QXmlStreamReader::IncludeChildElements).trimmed();
        } else if (isRss(xml, QLatin1StringView("enclosure"))) {
            if (!item.enclosureUrl)
                item.enclosureUrl = xml.attributes().value(QLatin1StringView("url")).toString().trimmed();
            xml.skipCurrentElement();
        } else if (xml.namespaceUri() == kUpdateFeedNamespace && xml.name() == QLatin1StringView("version")) {
            item.version = xml.readElementText(QXmlStreamReader::SkipChildElements).trimmed();
        } else if (xml.namespaceUri() == kUpdateFeedNamespace && xml.name() == QLatin1StringView("shortVersion")) {
            item.shortVersion = xml.readElementText(QXmlStreamReader::SkipChildElements).trimmed();
        } else {
            xml.skipCurrentElement();
        }
    }
    return item;
}

QString itemName(const FeedItem &item)
{
    if (!item.title.isEmpty())
        return QStringLiteral("\"%1\"").arg(item.title);
    const QString version = item.version.isEmpty() ? item.shortVersion : item.version;
    return version.isEmpty() ? QStringLiteral("without title") : QStringLiteral("\"%1\"").arg(version);
}

/// Adds `item` to the reading: as the newest when it is usable and newer than the newest so far,
/// otherwise as a remark saying why not.
void consider(const FeedItem &item, UpdateFeedReading &reading, QList<quint64> &newestNumbers)
{
    const QString name = itemName(item);
    const QString version = item.version.isEmpty() ? item.shortVersion : item.version;
    if (version.isEmpty()) {
        reading.remarks.append(QStringLiteral("Feed item %1 left out: it has no version").arg(name));
        return;
    }
    const std::optional<QList<quint64>> numbers = versionNumbers(version);
    if (!numbers) {
        reading.remarks.append(QStringLiteral("Feed item %1 left out: its version \"%2\" is not dot-separated numbers")
                                   .arg(name, version));
        return;
    }
    if (!item.enclosureUrl || item.enclosureUrl->isEmpty()) {
        reading.remarks.append(QStringLiteral("Feed item %1 left out: it has no download link").arg(name));
        return;
    }
    const QUrl download(*item.enclosureUrl, QUrl::StrictMode);
    if (!isSafeWebUrl(download)) {
        reading.remarks.append(QStringLiteral("Feed item %1 left out: its download link \"%2\" is neither https nor "
                                              "http to this machine")
                                   .arg(name, *item.enclosureUrl));
        return;
    }
    QUrl notesUrl;
    if (!item.link.isEmpty()) {
        notesUrl = QUrl(item.link, QUrl::StrictMode);
        if (!isSafeWebUrl(notesUrl)) {
            reading.remarks.append(QStringLiteral("Feed item %1: its notes link \"%2\" is neither https nor http to "
                                                  "this machine and is left out")
                                       .arg(name, item.link));
            notesUrl.clear();
        }
    }
    if (reading.newest && compareVersions(*numbers, newestNumbers) <= 0)
        return;
    newestNumbers = *numbers;
    reading.newest = UpdateOffer { .version = version,
        .shortVersion = item.shortVersion.isEmpty() ? version : item.shortVersion,
        .downloadUrl = download,
        .releaseNotes = item.description,
        .releaseNotesUrl = notesUrl };
}

} // namespace

bool isSafeWebUrl(const QUrl &url)
{
    if (!url.isValid() || url.isRelative() || url.host().isEmpty())
        return false;
    return url.scheme() == u"https" || (url.scheme() == u"http" && backend::isLoopbackHost(url.host()));
}

std::optional<QList<quint64>> versionNumbers(QStringView version)
{
    QList<quint64> numbers;
    for (const QStringView part : version.split(u'.')) {
        // toULongLong alone would accept "+1" and " 1".
        if (part.isEmpty() || !std::all_of(part.begin(), part.end(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
            return std::nullopt;
        bool ok = false;
        numbers.append(part.toULongLong(&ok));
        if (!ok)
            return std::nullopt;
    }
    return numbers;
}

int compareVersions(const QList<quint64> &left, const QList<quint64> &right)
{
    for (qsizetype i = 0; i < std::max(left.size(), right.size()); ++i) {
        const quint64 a = i < left.size() ? left[i] : 0;
        const quint64 b = i < right.size() ? right[i] : 0;
        if (a != b)
            return a < b ? -1 : 1;
    }
    return 0;
}

UpdateFeedReading readUpdateFeed(const QByteArray &document)
{
    UpdateFeedReading reading;
    QXmlStreamReader xml(document);
    QList<quint64> newestNumbers;
    bool channelSeen = false;
    if (xml.readNextStartElement()) {
        if (!isRss(xml, QLatin1StringView("rss"))) {
            reading.problem
                = QStringLiteral("The update feed is not RSS: its root element is <%1>").arg(xml.qualifiedName());
            return reading;
        }
        while (xml.readNextStartElement()) {
            if (channelSeen || !isRss(xml, QLatin1StringView("channel"))) {
                xml.skipCurrentElement();
                continue;
            }
            channelSeen = true;
            while (xml.readNextStartElement()) {
                if (isRss(xml, QLatin1StringView("item")))
                    consider(readItem(xml), reading, newestNumbers);
                else
                    xml.skipCurrentElement();
            }
        }
    }
    // Read to the end, so that a document cut short or with content after the root is refused.
    while (!xml.atEnd())
        xml.readNext();
    if (xml.hasError()) {
        reading = UpdateFeedReading {};
        reading.problem
            = QStringLiteral("The update feed is not well-formed XML: %1 (line %2, column %3)")
                  .arg(xml.errorString(), QString::number(xml.lineNumber()), QString::number(xml.columnNumber()));
    } else if (!channelSeen) {
        reading = UpdateFeedReading {};
        reading.problem = QStringLiteral("The update feed is not RSS: it has no <channel>");
    }
    return reading;
}

} // namespace lumack::shell
