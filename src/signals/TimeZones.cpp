#include "signals/TimeZones.h"

#include <QDir>
#include <QFile>

namespace lumack::signals {

namespace {

bool isPlainDatabaseName(const QString &identifier)
{
    if (identifier.isEmpty() || identifier.size() > 64)
        return false;
    for (const QChar c : identifier) {
        const char16_t u = c.unicode();
        const bool allowed = (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9')
            || u == u'/' || u == u'_' || u == u'-' || u == u'+';
        if (!allowed)
            return false;
    }
    return !identifier.startsWith(u'/') && !identifier.endsWith(u'/') && !identifier.contains(u"//");
}

/// A compiled zone file of that name exists where Qt's own backend looks for one.
bool hasZoneFile(const QString &identifier)
{
    QStringList folders;
    if (const QString tzdir = qEnvironmentVariable("TZDIR"); !tzdir.isEmpty())
        folders << tzdir;
    folders << QStringLiteral("/usr/share/zoneinfo") << QStringLiteral("/usr/lib/zoneinfo");
    for (const QString &folder : folders) {
        QFile file(QDir(folder).filePath(identifier));
        if (file.open(QIODevice::ReadOnly))
            return file.read(4) == "TZif";
    }
    return false;
}

} // namespace

std::optional<QTimeZone> knownTimeZone(const QString &identifier)
{
    if (!isPlainDatabaseName(identifier))
        return std::nullopt;
    const QByteArray id = identifier.toUtf8();
    if (!QTimeZone::isTimeZoneIdAvailable(id) && !hasZoneFile(identifier))
        return std::nullopt;
    QTimeZone zone(id);
    if (!zone.isValid())
        return std::nullopt;
    return zone;
}

QTimeZone timeZoneOrSystem(const QString &identifier)
{
    if (auto zone = knownTimeZone(identifier))
        return *std::move(zone);
    return QTimeZone::systemTimeZone();
}

} // namespace lumack::signals
