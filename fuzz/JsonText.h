#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QString>

namespace lumack::fuzz {

/// `text` as a JSON string literal, quotes included.
inline QByteArray jsonString(const QString &text)
{
    const QByteArray array = QJsonDocument(QJsonArray { text }).toJson(QJsonDocument::Compact);
    return array.sliced(1, array.size() - 2);
}

/// `value` as a JSON number that reads back as the same double.
inline QByteArray jsonNumber(double value)
{
    return QByteArray::number(value, 'g', 17);
}

} // namespace lumack::fuzz
