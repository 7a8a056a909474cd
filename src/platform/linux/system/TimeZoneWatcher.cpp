#include "platform/linux/system/TimeZoneWatcher.h"

#include "platform/linux/dbus/DBusNames.h"

#include <QFile>
#include <QFileInfo>
#include <QTimeZone>

namespace lumack::platform {

TimeZoneWatcher::TimeZoneWatcher(QDBusConnection systemBus, Paths paths, QObject *parent)
    : QObject(parent)
    , m_paths(std::move(paths))
{
    m_last = currentZoneId();
    if (systemBus.isConnected())
        systemBus.connect(dbus::kTimedateService, dbus::kTimedatePath, dbus::kProperties,
            QStringLiteral("PropertiesChanged"), this, SLOT(onPropertiesChanged(QString, QVariantMap, QStringList)));
    // The files are replaced rather than rewritten, which ends their watch; their directory's watch
    // sees the replacement.
    for (const QString &path : { m_paths.localtime, m_paths.timezone }) {
        if (QFileInfo::exists(path) || QFileInfo(path).isSymLink())
            m_files.addPath(path);
        m_files.addPath(QFileInfo(path).absolutePath());
    }
    connect(&m_files, &QFileSystemWatcher::fileChanged, this, &TimeZoneWatcher::onFileChanged);
    connect(&m_files, &QFileSystemWatcher::directoryChanged, this, &TimeZoneWatcher::onFileChanged);
}

QString TimeZoneWatcher::currentZoneId() const
{
    const QString target = QFileInfo(m_paths.localtime).symLinkTarget();
    if (const qsizetype at = target.indexOf(QStringLiteral("zoneinfo/")); at >= 0) {
        const QString id = target.mid(at + 9);
        if (QTimeZone::isTimeZoneIdAvailable(id.toUtf8()))
            return id;
    }
    QFile file(m_paths.timezone);
    if (file.open(QIODevice::ReadOnly)) {
        const QString id = QString::fromUtf8(file.readLine()).trimmed();
        if (QTimeZone::isTimeZoneIdAvailable(id.toUtf8()))
            return id;
    }
    return QString::fromUtf8(QTimeZone::systemTimeZoneId());
}

void TimeZoneWatcher::onPropertiesChanged(
    const QString &interface, const QVariantMap &changed, const QStringList &invalidated)
{
    if (interface != dbus::kTimedateInterface)
        return;
    const QString zone = changed.value(QStringLiteral("Timezone")).toString();
    if (!zone.isEmpty())
        report(zone);
    else if (invalidated.contains(QStringLiteral("Timezone")))
        report(currentZoneId());
}

void TimeZoneWatcher::onFileChanged()
{
    for (const QString &path : { m_paths.localtime, m_paths.timezone }) {
        if (!m_files.files().contains(path) && (QFileInfo::exists(path) || QFileInfo(path).isSymLink()))
            m_files.addPath(path);
    }
    report(currentZoneId());
}

void TimeZoneWatcher::report(const QString &zoneId)
{
    if (zoneId.isEmpty() || zoneId == m_last)
        return;
    m_last = zoneId;
    Q_EMIT changed(zoneId);
}

} // namespace lumack::platform
