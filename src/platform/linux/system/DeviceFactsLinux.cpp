#include "platform/linux/system/DeviceFactsLinux.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QFile>
#include <QSysInfo>

namespace lumack::platform {

namespace {

const QString kHostnameService = QStringLiteral("org.freedesktop.hostname1");
const QString kHostnamePath = QStringLiteral("/org/freedesktop/hostname1");

QByteArray readSmall(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.read(64 * 1024) : QByteArray();
}

/// Texts firmware vendors leave in DMI fields they did not fill in.
bool isPlaceholder(const QString &text)
{
    static const QStringList kPlaceholders { QStringLiteral("to be filled by o.e.m."), QStringLiteral("default string"),
        QStringLiteral("system product name"), QStringLiteral("system manufacturer"), QStringLiteral("not specified"),
        QStringLiteral("not applicable"), QStringLiteral("none"), QStringLiteral("o.e.m."), QStringLiteral("oem"),
        QStringLiteral("unknown") };
    return text.isEmpty() || kPlaceholders.contains(text.toLower());
}

} // namespace

DeviceFactsLinux::DeviceFactsLinux(Sources sources, QObject *parent)
    : QObject(parent)
    , m_sources(std::move(sources))
{
    if (!m_sources.hostName)
        m_sources.hostName = [] { return QSysInfo::machineHostName(); };
    askPrettyName();
}

account::DeviceDescription DeviceFactsLinux::describe()
{
    askPrettyName();
    account::DeviceDescription description;
    description.deviceId = deviceId(m_sources.deviceId);
    description.name = m_prettyName.isEmpty() ? m_sources.hostName() : m_prettyName;
    description.model = modelFrom(QString::fromUtf8(readSmall(m_sources.dmiFolder + QStringLiteral("/product_name"))),
        QString::fromUtf8(readSmall(m_sources.dmiFolder + QStringLiteral("/sys_vendor"))));
    for (const QString &path : m_sources.osReleasePaths) {
        if (QFile::exists(path)) {
            description.osVersion = prettyNameFrom(readSmall(path));
            break;
        }
    }
    description.appVersion = account::appVersionText(m_sources.shortVersion, m_sources.build);
    return description;
}

std::optional<QString> DeviceFactsLinux::modelFrom(const QString &productName, const QString &vendor)
{
    const QString product = productName.trimmed();
    const QString maker = vendor.trimmed();
    if (isPlaceholder(product))
        return std::nullopt;
    if (isPlaceholder(maker) || product.contains(maker, Qt::CaseInsensitive))
        return product;
    return maker + u' ' + product;
}

std::optional<QString> DeviceFactsLinux::prettyNameFrom(const QByteArray &osRelease)
{
    for (const QByteArray &rawLine : osRelease.split('\n')) {
        const QByteArray line = rawLine.trimmed();
        if (!line.startsWith("PRETTY_NAME="))
            continue;
        QByteArray value = line.sliced(qsizetype(sizeof "PRETTY_NAME=") - 1);
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.sliced(1, value.size() - 2);
        // Shell-style escapes inside double quotes.
        QByteArray unescaped;
        for (qsizetype i = 0; i < value.size(); ++i) {
            if (value[i] == '\\' && i + 1 < value.size())
                ++i;
            unescaped += value[i];
        }
        const QString text = QString::fromUtf8(unescaped).trimmed();
        return text.isEmpty() ? std::nullopt : std::optional(text);
    }
    return std::nullopt;
}

void DeviceFactsLinux::askPrettyName()
{
    if (!m_sources.systemBus.isConnected())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(
        kHostnameService, kHostnamePath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    call << kHostnameService << QStringLiteral("PrettyHostname");
    auto *watcher = new QDBusPendingCallWatcher(m_sources.systemBus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *done) {
        done->deleteLater();
        const QDBusPendingReply<QDBusVariant> reply = *done;
        // An error (no hostnamed here) keeps the host name as the name.
        m_prettyName = reply.isError() ? QString() : reply.value().variant().toString().trimmed();
    });
}

} // namespace lumack::platform
