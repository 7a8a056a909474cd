#pragma once

#include "platform/LoginItems.h"
#include "platform/linux/desktop/SchemeHandlerEntry.h"

#include <QString>

namespace lumack::platform {

/// The start at login as the XDG autostart standard has it: the desktop entry
/// "<applicationId>.desktop" in the user's autostart folder (XDG_CONFIG_HOME/autostart). An entry
/// of the same name in an XDG_CONFIG_DIRS autostart folder (a package's) starts the application
/// too unless the user's entry hides it, so the user's entry, where present, decides.
///
/// Never reports RequiresApproval or NotFound: the desktop asks nobody, and a hidden or disabled
/// entry counts as not registered. Failures carry the file system's own error text.
class LoginItemsXdgAutostart final : public LoginItems
{
public:
    /// `name` is the entry's Name; `executable` the absolute path of the program to start. The
    /// entry names it as `registeredProgram` decides with the PATH of `places.environment`.
    LoginItemsXdgAutostart(QString applicationId, QString name, QString executable, XdgPlaces places);

    LoginItemStatus status() const override;
    /// Writes the user's entry atomically, creating the autostart folder where missing. Writes
    /// nothing, and says why in one log line and in `error`, for a program that must not be
    /// registered.
    bool registerApplication(QString *error) override;
    /// Removes the user's entry; where a system-wide entry of the same name exists, replaces it
    /// with a hidden one instead, since removing it would let the system-wide one start the
    /// application.
    bool unregisterApplication(QString *error) override;
    /// The desktop has no settings page for autostart entries; nothing to show.
    void openSettings() override { }

    /// Where the user's entry lives.
    QString userEntryPath() const;

private:
    QString systemEntryPath() const;
    bool writeUserEntry(const QByteArray &text, QString *error) const;

    QString m_fileName;
    QString m_name;
    QString m_executable;
    XdgPlaces m_places;
};

} // namespace lumack::platform
