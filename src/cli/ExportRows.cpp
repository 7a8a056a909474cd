#include "cli/ExportRows.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QStringEncoder>

#include <algorithm>
#include <cmath>
#include <limits>

namespace lumack::cli {

namespace {

bool isControl(char16_t unit)
{
    return unit < 0x20 || unit == 0x7f;
}

/// Appends `text` as UTF-8, without a copy of it on the way (exports write millions of cells).
void appendUtf8(QByteArray &into, QStringView text)
{
    thread_local QStringEncoder encoder(QStringEncoder::Utf8);
    const qsizetype at = into.size();
    into.resize(at + text.size() * 3);
    char *end = encoder.appendToBuffer(into.data() + at, text);
    into.resize(end - into.constData());
}

/// A JSON number as JSON writes it: integers exactly, other numbers in their shortest form.
QByteArray numberText(const QJsonValue &value)
{
    constexpr qint64 kNone = std::numeric_limits<qint64>::min();
    if (const qint64 integer = value.toInteger(kNone); integer != kNone)
        return QByteArray::number(integer);
    const double number = value.toDouble();
    if (!std::isfinite(number))
        return QByteArrayLiteral("null");
    return QByteArray::number(number, 'g', QLocale::FloatingPointShortest);
}

QByteArray compactJson(const QJsonValue &value)
{
    return value.isObject() ? QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact)
                            : QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
}

bool needsJsonEscape(char16_t unit)
{
    return unit == u'"' || unit == u'\\' || isControl(unit);
}

void appendJsonString(QByteArray &into, QStringView text)
{
    static constexpr char kHex[] = "0123456789abcdef";
    into += '"';
    qsizetype plain = 0; // the start of the characters not yet appended, which need no escape
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i].unicode();
        if (!needsJsonEscape(unit))
            continue;
        appendUtf8(into, text.sliced(plain, i - plain));
        plain = i + 1;
        switch (unit) {
        case u'"':
            into += "\\\"";
            break;
        case u'\\':
            into += "\\\\";
            break;
        case u'\n':
            into += "\\n";
            break;
        case u'\r':
            into += "\\r";
            break;
        case u'\t':
            into += "\\t";
            break;
        default:
            into += "\\u00";
            into += kHex[unit >> 4];
            into += kHex[unit & 0xf];
        }
    }
    appendUtf8(into, text.sliced(plain));
    into += '"';
}

void appendCsvText(QByteArray &into, QStringView text)
{
    const bool quoted = text.isEmpty() || std::any_of(text.begin(), text.end(), [](QChar c) {
        return c == u',' || c == u'"' || isControl(c.unicode());
    });
    if (!quoted) {
        appendUtf8(into, text);
        return;
    }
    into += '"';
    qsizetype plain = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != u'"')
            continue;
        appendUtf8(into, text.sliced(plain, i + 1 - plain)); // the quote itself, then its double
        plain = i;
    }
    appendUtf8(into, text.sliced(plain));
    into += '"';
}

/// One value in `format`: the two differ in texts (escaped or quoted), nulls and nested values.
void appendValue(QByteArray &into, const QJsonValue &value, ExportFormat format)
{
    const bool csv = format == ExportFormat::Csv;
    switch (value.type()) {
    case QJsonValue::String:
        csv ? appendCsvText(into, value.toString()) : appendJsonString(into, value.toString());
        break;
    case QJsonValue::Double:
        into += numberText(value);
        break;
    case QJsonValue::Bool:
        into += value.toBool() ? "true" : "false";
        break;
    case QJsonValue::Object:
    case QJsonValue::Array:
        if (csv)
            appendCsvText(into, QString::fromUtf8(compactJson(value)));
        else
            into += compactJson(value);
        break;
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        if (!csv)
            into += "null";
        break;
    }
}

} // namespace

ExportRowWriter::ExportRowWriter(ExportFormat format, std::span<const ExportTable> tables)
    : m_format(format)
    , m_tables(tables)
{
    for (const ExportTable &table : tables) {
        for (const QString &column : table.columns) {
            if (!m_csvColumns.contains(column))
                m_csvColumns << column;
        }
    }
    for (const ExportTable &table : tables) {
        QList<qsizetype> sources;
        for (const QString &column : std::as_const(m_csvColumns))
            sources << table.columns.indexOf(column);
        m_csvSources << sources;
        QByteArray prefix = "{\"table\":";
        appendJsonString(prefix, table.name);
        m_jsonPrefixes << prefix;
        QList<QByteArray> keys;
        for (const QString &column : table.columns) {
            QByteArray key = ",";
            appendJsonString(key, column);
            keys << key + ':';
        }
        m_jsonKeys << keys;
    }
}

QByteArray ExportRowWriter::header() const
{
    if (m_format != ExportFormat::Csv)
        return {};
    QByteArray line = "table";
    for (const QString &column : m_csvColumns) {
        line += ',';
        appendCsvText(line, column);
    }
    return line + "\r\n";
}

void ExportRowWriter::append(QByteArray &into, qsizetype table, const QJsonObject &row) const
{
    const ExportTable &of = m_tables[static_cast<std::size_t>(table)];
    if (m_format == ExportFormat::Jsonl) {
        into += m_jsonPrefixes[table];
        const QList<QByteArray> &keys = m_jsonKeys[table];
        for (qsizetype i = 0; i < of.columns.size(); ++i) {
            into += keys[i];
            appendValue(into, row.value(of.columns[i]), m_format);
        }
        into += "}\n";
        return;
    }
    appendCsvText(into, of.name);
    for (const qsizetype source : m_csvSources[table]) {
        into += ',';
        if (source >= 0)
            appendValue(into, row.value(of.columns[source]), m_format);
    }
    into += "\r\n";
}

} // namespace lumack::cli
