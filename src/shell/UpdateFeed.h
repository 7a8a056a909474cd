#pragma once

#include "shell/UpdaterController.h"

#include <QByteArray>
#include <QLatin1StringView>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QUrl>

#include <optional>

namespace lumack::shell {

/// The update feed is an RSS 2.0 document with one `<item>` per release:
///
///     <rss version="2.0" xmlns:lumack="https://lumack.app/xml/updates">
///       <channel>
///         <title>Lumack</title>
///         <item>
///           <title>Lumack 1.3.0</title>
///           <lumack:version>1.3.0.42</lumack:version>
///           <lumack:shortVersion>1.3.0</lumack:shortVersion>
///           <link>https://lumack.app/releases/1.3.0</link>
///           <description><![CDATA[<p>What changed</p>]]></description>
///           <enclosure url="https://lumack.app/download/lumack_1.3.0_amd64.deb" length="123456"
///                      type="application/vnd.debian.binary-package"/>
///         </item>
///       </channel>
///     </rss>
///
/// `version` and `shortVersion` belong to the namespace `kUpdateFeedNamespace` (any prefix, or a
/// default namespace on the item); elements of the same name in other namespaces are ignored. An
/// item's version is `version`, else `shortVersion`; both are dot-separated non-negative integers
/// compared component by component ("1.10" is newer than "1.9", "1.2" equals "1.2.0"). The first
/// `<enclosure>` gives the download link, which must be https or http to this machine; `length`
/// and `type` are informative only. `<description>` holds the release notes as given (plain text,
/// or HTML in CDATA), `<link>` the address of the notes. Nothing of an item is ever fetched or run.
inline constexpr QLatin1StringView kUpdateFeedNamespace { "https://lumack.app/xml/updates" };

/// A link this application may send a person to or fetch from: an absolute https URL, or http to
/// this machine (nothing sent there leaves it). Anything else could be read or altered on the way.
bool isSafeWebUrl(const QUrl &url);

/// The dot-separated non-negative integers of `version` ("1.10.2" gives 1, 10, 2); nothing when it
/// is not of that form (empty, "1.2-beta", "1..2", a component beyond 64 bits).
std::optional<QList<quint64>> versionNumbers(QStringView version);

/// Negative, zero or positive as `left` is older than, the same as, or newer than `right`; missing
/// trailing components count as zero.
int compareVersions(const QList<quint64> &left, const QList<quint64> &right);

/// What one feed document says.
struct UpdateFeedReading
{
    /// Non-empty when the document as a whole is unusable (not well-formed XML, not RSS); nothing
    /// else is then meaningful.
    QString problem;
    /// The item with the highest version among the usable ones (the first of equal ones), whatever
    /// this build's version is.
    std::optional<UpdateOffer> newest;
    /// One readable line per item left out and per link dropped, with the reason, in feed order.
    QStringList remarks;
};

UpdateFeedReading readUpdateFeed(const QByteArray &document);

} // namespace lumack::shell
