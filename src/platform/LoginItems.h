#pragma once

#include <QString>

#include <memory>

namespace lumack::platform {

/// How the system reports the application as started at login.
enum class LoginItemStatus {
    NotRegistered,
    Enabled,
    /// Registered, but the user still has to allow it in the system's settings.
    RequiresApproval,
    NotFound,
};

/// The system's register of applications started when the user logs in. Calls are synchronous and
/// made on the main thread.
class LoginItems
{
public:
    virtual ~LoginItems() = default;

    virtual LoginItemStatus status() const = 0;
    /// Registers the application to start at login. False with the system's own description of the
    /// failure in `error`.
    virtual bool registerApplication(QString *error) = 0;
    /// Undoes `registerApplication`. False with the system's description in `error`.
    virtual bool unregisterApplication(QString *error) = 0;
    /// Shows the system's settings page for login items, where the desktop has one.
    virtual void openSettings() = 0;
};

/// The register of the desktop the process runs in, for the application `applicationId`
/// (reverse-DNS) shown as `name` and started as `executable` (an absolute path). Lives on the main
/// thread.
std::unique_ptr<LoginItems> makeLoginItems(
    const QString &applicationId, const QString &name, const QString &executable);

} // namespace lumack::platform
