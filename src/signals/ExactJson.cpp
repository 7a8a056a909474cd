#include "signals/ExactJson.h"

#include <QJsonObject>
#include <QUuid>

#include <limits>

namespace lumack::signals::exactjson {

namespace {

/// Prefix of the tagging string; U+0001 keeps it out of any text a person would write, the random
/// part keeps it out of any text at all.
const QString &marker()
{
    static const QString token = QStringLiteral("\u0001u64:") + QUuid::createUuid().toString(QUuid::Id128) + u':';
    return token;
}

/// The marker as it stands inside JSON text (the control character escaped).
const QByteArray &escapedMarker()
{
    static const QByteArray text = QByteArray(marker().toUtf8()).replace("\x01", "\\u0001");
    return text;
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

std::optional<std::uint64_t> parseDigits(QByteArrayView digits)
{
    if (digits.isEmpty() || digits.size() > 20)
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : digits) {
        if (!isDigit(c))
            return std::nullopt;
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

} // namespace

QJsonValue unsignedValue(std::uint64_t value)
{
    if (value <= static_cast<std::uint64_t>(std::numeric_limits<qint64>::max()))
        return QJsonValue(static_cast<qint64>(value));
    return QJsonValue(marker() + QString::number(value));
}

QByteArray serialize(const QJsonDocument &document)
{
    QByteArray text = document.toJson(QJsonDocument::Compact);
    // The writer escapes U+0001 as \u0001; a tagged value therefore appears as "\u0001u64:<token>:<digits>".
    const QByteArray quotedMarker = '"' + escapedMarker();
    qsizetype from = 0;
    while ((from = text.indexOf(quotedMarker, from)) >= 0) {
        const qsizetype digitsStart = from + quotedMarker.size();
        const qsizetype closing = text.indexOf('"', digitsStart);
        if (closing < 0)
            break;
        const QByteArray digits = text.mid(digitsStart, closing - digitsStart);
        text.replace(from, closing + 1 - from, digits);
        from += digits.size();
    }
    return text;
}

QByteArray serialize(const QJsonObject &object)
{
    return serialize(QJsonDocument(object));
}

QJsonDocument parse(QByteArrayView text, QJsonParseError *error)
{
    // Rewrite integer literals beyond INT64_MAX (outside strings) into tagged strings; everything
    // else is left byte for byte, so Qt's parser still judges the syntax and reports errors.
    QByteArray rewritten;
    bool changed = false;
    bool inString = false;
    qsizetype copiedUpTo = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
            continue;
        }
        if (!isDigit(c)
            || (i > 0
                && (isDigit(text[i - 1]) || text[i - 1] == '.' || text[i - 1] == '-' || text[i - 1] == 'e'
                    || text[i - 1] == 'E' || text[i - 1] == '+')))
            continue;
        qsizetype end = i;
        while (end < text.size() && isDigit(text[end]))
            ++end;
        const bool integerLiteral = end == text.size() || (text[end] != '.' && text[end] != 'e' && text[end] != 'E');
        const auto value = integerLiteral ? parseDigits(text.sliced(i, end - i)) : std::nullopt;
        if (value && *value > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max())) {
            rewritten.append(text.sliced(copiedUpTo, i - copiedUpTo));
            rewritten.append('"').append(escapedMarker()).append(text.sliced(i, end - i)).append('"');
            copiedUpTo = end;
            changed = true;
        }
        i = end - 1;
    }
    if (!changed)
        return QJsonDocument::fromJson(text.toByteArray(), error);
    rewritten.append(text.sliced(copiedUpTo));
    return QJsonDocument::fromJson(rewritten, error);
}

std::optional<std::uint64_t> readUnsigned(const QJsonValue &value)
{
    if (value.isString()) {
        const QString text = value.toString();
        if (!text.startsWith(marker()))
            return std::nullopt;
        return parseDigits(QStringView(text).sliced(marker().size()).toLatin1());
    }
    if (!value.isDouble())
        return std::nullopt;
    const qint64 integer = value.toInteger(-1);
    if (integer < 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(integer);
}

} // namespace lumack::signals::exactjson
