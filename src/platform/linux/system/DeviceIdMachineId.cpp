#include "platform/DeviceId.h"
#include "signals/WireIdentifiers.h"

#include "signals/ClientIds.h"

#include <QCryptographicHash>
#include <QFile>
#include <QRegularExpression>
#include <QUuid>

namespace lumack::platform {
namespace {

const QString kFallbackKey = signals::wire::kFallbackDeviceIdKey;
// Changing this prefix changes every machine's identifier, which splits its history on the backend.
constexpr QByteArrayView kHashPrefix = "lumack-desktop-device-id:";

QByteArray readMachineId(const QStringList &paths)
{
    static const QRegularExpression valid(QStringLiteral("^[0-9a-f]{32}$"));
    for (const QString &path : paths) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray id = file.read(256).trimmed().toLower();
        if (valid.match(QString::fromLatin1(id)).hasMatch())
            return id;
    }
    return {};
}

QString hashedId(const QByteArray &machineId)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(kHashPrefix);
    hash.addData(machineId);
    QByteArray bytes = hash.result().left(16);
    // Version 8 (custom, RFC 9562) and the RFC 4122 variant: a well-formed UUID that no generator
    // of random or time-based UUIDs can collide with by construction.
    bytes[6] = static_cast<char>((static_cast<quint8>(bytes[6]) & 0x0F) | 0x80);
    bytes[8] = static_cast<char>((static_cast<quint8>(bytes[8]) & 0x3F) | 0x80);
    return signals::uuidText(QUuid::fromRfc4122(bytes));
}

QString fallbackId(QSettings &settings)
{
    // A stored value that is not a UUID (edited by hand, damaged file) is replaced, never sent.
    if (const auto stored = signals::uuidFromText(settings.value(kFallbackKey).toString()))
        return signals::uuidText(*stored);
    const QString fresh = signals::uuidText(QUuid::createUuid());
    settings.setValue(kFallbackKey, fresh);
    settings.sync();
    return fresh;
}

} // namespace

QString deviceId(const DeviceIdSources &sources)
{
    const QByteArray machineId = readMachineId(sources.machineIdPaths);
    if (!machineId.isEmpty())
        return hashedId(machineId);
    if (sources.settings)
        return fallbackId(*sources.settings);
    QSettings settings;
    return fallbackId(settings);
}

} // namespace lumack::platform
