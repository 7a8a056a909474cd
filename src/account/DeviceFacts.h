#pragma once

#include <QString>

#include <optional>

// What the device registrar needs to know about this machine. The platform layer implements it;
// tests wire fakes. Main thread.
namespace lumack::account {

/// This machine as the user's list of devices shows it.
struct DeviceDescription
{
    /// Stable across launches; the key of the device's row.
    QString deviceId;
    /// What the user calls the machine; never empty.
    QString name;
    std::optional<QString> model;
    std::optional<QString> osVersion;
    std::optional<QString> appVersion;
};

class DeviceFacts
{
public:
    virtual ~DeviceFacts() = default;
    /// The description as of now. Must not block: a fact that needs a slow source may answer
    /// with what that source said at the previous call.
    virtual DeviceDescription describe() = 0;
};

/// "SHORT (BUILD)", for example "1.2.0 (45)"; "0.0.0" stands for a missing short version and
/// "0" for a missing build.
QString appVersionText(const QString &shortVersion, const QString &build);

} // namespace lumack::account
