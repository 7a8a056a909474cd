#include "outbox/OutboxOperation.h"

#include "signals/ClientIds.h"
#include "signals/IsoInstant.h"
#include "signals/JsonFieldReader.h"
#include "signals/WireIdentifiers.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace lumack::outbox {

using namespace lumack::signals;

QString kindText(OutboxOperation::Kind kind)
{
    switch (kind) {
    case OutboxOperation::Kind::ComputerSession:
        return signals::wire::kComputerSessionKind;
    case OutboxOperation::Kind::TimelineEvent:
        return signals::wire::kTimelineEventKind;
    }
    Q_UNREACHABLE();
}

std::optional<OutboxOperation::Kind> kindFromText(QStringView text)
{
    if (text == signals::wire::kComputerSessionKind)
        return OutboxOperation::Kind::ComputerSession;
    if (text == signals::wire::kTimelineEventKind)
        return OutboxOperation::Kind::TimelineEvent;
    return std::nullopt;
}

namespace line {

QByteArray encode(const OutboxOperation &operation)
{
    const QJsonObject object {
        { u"id"_qs, uuidText(operation.id) },
        { u"kind"_qs, kindText(operation.kind) },
        { u"dedupKey"_qs, operation.dedupKey },
        { u"payload"_qs, QString::fromLatin1(operation.payload.toBase64()) },
        { u"enqueuedAt"_qs, formatIsoSeconds(operation.enqueuedAt) },
    };
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

signaljson::Decoded<OutboxOperation> decode(const QByteArray &line)
{
    // No key of a line holds an integer, so Qt's parser serves without the exact-integer pass.
    QJsonParseError parseError {};
    const QJsonDocument document = QJsonDocument::fromJson(line, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return { std::nullopt,
            QStringLiteral("not JSON: %1 at offset %2").arg(parseError.errorString()).arg(parseError.offset) };
    if (!document.isObject())
        return { std::nullopt, QStringLiteral("not a JSON object") };
    JsonFieldReader reader(document.object());
    OutboxOperation operation;
    operation.id = reader.uuid(QLatin1StringView("id"));
    const QString kind = reader.string(QLatin1StringView("kind"));
    operation.dedupKey = reader.string(QLatin1StringView("dedupKey"));
    const QString payload = reader.string(QLatin1StringView("payload"));
    operation.enqueuedAt = reader.instant(QLatin1StringView("enqueuedAt"));
    if (!reader.ok())
        return { std::nullopt, reader.error() };

    const auto parsedKind = kindFromText(kind);
    if (!parsedKind)
        return { std::nullopt, QStringLiteral("unknown kind \"%1\"").arg(kind) };
    operation.kind = *parsedKind;

    // Qt's strict mode rejects characters outside the alphabet and misplaced padding but accepts
    // input without padding; the file always carries it, so its absence means a damaged line.
    auto bytes = QByteArray::fromBase64Encoding(
        payload.toLatin1(), QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!bytes || payload.size() % 4 != 0)
        return { std::nullopt, QStringLiteral("\"payload\" is not padded standard Base64") };
    operation.payload = std::move(*bytes);
    return { std::move(operation), {} };
}

} // namespace line

} // namespace lumack::outbox
