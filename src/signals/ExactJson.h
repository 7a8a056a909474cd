#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QString>

#include <cstdint>
#include <optional>

/// JSON text with exact unsigned 64-bit integers. Qt's JSON values hold integers only up to
/// INT64_MAX, so larger counts travel through the document as a string tagged with a token that
/// is random per process (no input text can forge it) and are turned back into bare numbers by
/// `serialize` and from bare numbers by `parse`.
namespace lumack::signals::exactjson {

/// A JSON value standing for `value`; serialise the document with `serialize`.
QJsonValue unsignedValue(std::uint64_t value);

/// Compact JSON text of `document`, with every `unsignedValue` written as a bare integer.
QByteArray serialize(const QJsonDocument &document);
QByteArray serialize(const QJsonObject &object);

/// Parses JSON text keeping integer literals up to 2^64-1 exact for `readUnsigned`.
QJsonDocument parse(QByteArrayView text, QJsonParseError *error);

/// The exact value of a non-negative integer number; nothing for any other value (a string, a
/// fraction, a negative number, a number beyond 2^64-1).
std::optional<std::uint64_t> readUnsigned(const QJsonValue &value);

} // namespace lumack::signals::exactjson
