#pragma once

#include "account/DeviceFacts.h"
#include "platform/DeviceId.h"

#include <QDBusConnection>
#include <QObject>
#include <QStringList>

#include <functional>
#include <optional>

namespace lumack::platform {

/// This machine as a Linux system describes it: the device identifier of `deviceId()`, the
/// pretty host name of systemd-hostnamed (else the host name), the DMI product name (with the
/// system vendor in front when the product name does not already name it), the os-release
/// PRETTY_NAME, and the application's version.
///
/// The pretty name is read over the system bus without blocking: each `describe` asks for it
/// anew and answers with the latest reply, so a renamed machine shows its new name from the next
/// description on. Lives on the main thread.
class DeviceFactsLinux final : public QObject, public account::DeviceFacts
{
    Q_OBJECT
public:
    struct Sources
    {
        DeviceIdSources deviceId;
        QDBusConnection systemBus = QDBusConnection::systemBus();
        /// Tried in order; the first that exists is read.
        QStringList osReleasePaths { QStringLiteral("/etc/os-release"), QStringLiteral("/usr/lib/os-release") };
        QString dmiFolder = QStringLiteral("/sys/class/dmi/id");
        std::function<QString()> hostName;
        /// The application's version ("1.2.0") and build number; see `account::appVersionText`.
        QString shortVersion;
        QString build;
    };

    explicit DeviceFactsLinux(Sources sources, QObject *parent = nullptr);

    account::DeviceDescription describe() override;

    /// The model from the DMI `product_name` and `sys_vendor` texts; nothing for an empty or
    /// placeholder product name ("To Be Filled By O.E.M." and its like).
    static std::optional<QString> modelFrom(const QString &productName, const QString &vendor);
    /// PRETTY_NAME of an os-release file's content; nothing when absent or empty.
    static std::optional<QString> prettyNameFrom(const QByteArray &osRelease);

private:
    void askPrettyName();

    Sources m_sources;
    QString m_prettyName;
};

} // namespace lumack::platform
