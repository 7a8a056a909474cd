#pragma once

#include "signals/SignalModel.h"
#include "signals/UsageSessionReducer.h"

#include <QByteArray>
#include <QJsonObject>

#include <optional>

/// The signal JSON coder pair: whole-second ISO-8601 instants in UTC, and nothing else special.
/// It writes and reads the journal, the outbox file and the outbox payloads; sub-second parts of
/// instants do not survive it.
namespace lumack::signals::signaljson {

/// A decoded value, or why the input could not be decoded.
template<class T> struct Decoded
{
    std::optional<T> value;
    QString error;
};

/// The usage state in its journal form (absent optionals left out; serialise with exactjson).
QJsonObject encodeUsageState(const UsageSessionReducer::State &state);
Decoded<UsageSessionReducer::State> decodeUsageState(const QJsonObject &object);

/// The journal file's bytes: one compact JSON object.
QByteArray encodeUsageStateText(const UsageSessionReducer::State &state);
Decoded<UsageSessionReducer::State> decodeUsageStateText(QByteArrayView text);

/// Parses `text` as one JSON object, with exact 64-bit integers; the error says why it is not one.
Decoded<QJsonObject> parseObject(QByteArrayView text);

} // namespace lumack::signals::signaljson
