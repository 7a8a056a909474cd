#pragma once

#include <QSettings>
#include <QString>
#include <QStringList>

namespace lumack::platform {

/// Where the device identifier comes from. Production uses the defaults and the application's
/// QSettings; tests point both elsewhere.
struct DeviceIdSources
{
    /// Machine-id files, tried in order; the first holding a valid id (32 hexadecimal digits) wins.
    QStringList machineIdPaths { QStringLiteral("/etc/machine-id"), QStringLiteral("/var/lib/dbus/machine-id") };
    /// Holds the fallback identifier under "PellamMac.fallbackDeviceId"; nullptr means QSettings().
    QSettings *settings = nullptr;
};

/// This machine's identifier as canonical upper-case UUID text, stable across launches.
/// Derived by an application-specific one-way hash from the machine id, so the raw id (which other
/// programs use as a secret-ish correlation key) never leaves the machine. Without a usable machine
/// id, a random UUID is made once, stored under "PellamMac.fallbackDeviceId" and reused.
QString deviceId(const DeviceIdSources &sources = {});

} // namespace lumack::platform
