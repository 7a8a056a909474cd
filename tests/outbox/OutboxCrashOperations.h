#pragma once

#include "outbox/OutboxOperation.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <optional>

// The operations of the outbox crash test, shared by the test and its child process: the n-th
// operation is fully determined by n (apart from its random id), so the test can tell a damaged
// survivor from an intact one. Forty keys keep the queue small while every enqueue supersedes.
namespace lumack::crashtest {

constexpr long long kKeys = 40;

inline QString key(long long number)
{
    return QStringLiteral("session-%1").arg(number % kKeys);
}

/// In the child's draining mode, the operations of half the keys are delivered, the others never.
inline bool isDelivered(long long number)
{
    return number % kKeys >= kKeys / 2;
}

inline outbox::OutboxOperation::Kind kind(long long number)
{
    return number % 2 == 0 ? outbox::OutboxOperation::Kind::ComputerSession
                           : outbox::OutboxOperation::Kind::TimelineEvent;
}

/// About 400 bytes, shaped like a computer-session row.
inline QByteArray payload(long long number)
{
    const QJsonObject row {
        { u"number"_qs, number },
        { u"client_id"_qs, u"8D3A1C52-0F3B-4F0B-9E43-2B8F5A6C7D11"_qs },
        { u"device_id"_qs, u"3F2504E0-4F89-11D3-9A0C-0305E82C3301"_qs },
        { u"started_at"_qs, u"2025-03-01T09:15:00Z"_qs },
        { u"ended_at"_qs, u"2025-03-01T10:02:00Z"_qs },
        { u"is_active"_qs, number % 3 != 0 },
        { u"source"_qs, u"active_use"_qs },
        { u"time_zone"_qs, u"Asia/Seoul"_qs },
        { u"schema_version"_qs, 1 },
        { u"note"_qs, QString(160, u'x') },
    };
    return QJsonDocument(row).toJson(QJsonDocument::Compact);
}

inline outbox::OutboxOperation operation(long long number)
{
    return { QUuid::createUuid(), kind(number), key(number), payload(number),
        signals::Instant(std::chrono::seconds(1740820500 + number)) };
}

/// The number of an operation made by `operation`, when its payload carries one.
inline std::optional<long long> number(const outbox::OutboxOperation &made)
{
    const QJsonValue value = QJsonDocument::fromJson(made.payload).object().value(u"number");
    return value.isDouble() ? std::optional<long long>(value.toInteger()) : std::nullopt;
}

} // namespace lumack::crashtest
