#pragma once

#include <QDBusConnection>
#include <QFileSystemWatcher>
#include <QObject>
#include <QVariantMap>

namespace lumack::platform {

/// Changes of the system time zone, from timedated (PropertiesChanged of Timezone on the system
/// bus) and from the files that name the zone (/etc/localtime, a link into the zoneinfo tree, and
/// /etc/timezone). `changed` carries the new IANA identifier and fires once per actual change,
/// however many of the sources report it. Lives on the main thread.
class TimeZoneWatcher final : public QObject
{
    Q_OBJECT

public:
    struct Paths
    {
        QString localtime = QStringLiteral("/etc/localtime");
        QString timezone = QStringLiteral("/etc/timezone");
    };

    TimeZoneWatcher(QDBusConnection systemBus, Paths paths, QObject *parent = nullptr);

    /// The zone as the files name it now: the localtime link's target below "zoneinfo/", else
    /// the timezone file's first line, else Qt's idea of the system zone.
    QString currentZoneId() const;

Q_SIGNALS:
    void changed(const QString &ianaId);

private Q_SLOTS:
    void onPropertiesChanged(const QString &interface, const QVariantMap &changed, const QStringList &invalidated);

private:
    void onFileChanged();
    void report(const QString &zoneId);

    Paths m_paths;
    QFileSystemWatcher m_files;
    QString m_last;
};

} // namespace lumack::platform
