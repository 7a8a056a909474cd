#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <span>

// How exported rows are written: CSV or JSON lines. Pure formatting, no reading or writing of files.
namespace lumack::cli {

enum class ExportFormat { Jsonl, Csv };

/// A table whose rows are exported: its name and its columns in the table's order.
struct ExportTable
{
    QString name;
    QStringList columns;
};

/// Turns rows of `tables` into the bytes of one export, appended to a caller's buffer.
///
/// CSV (RFC 4180): a header line "table,<columns>", the columns being those of every table in
/// order, each name once; then one line per row, its table's name first and an empty field for a
/// column its table does not have. Lines end with CRLF. A field holding a comma, a double quote or
/// a control character (line breaks included) is quoted, its quotes doubled. A null is an empty
/// field and an empty text the quoted "" (as PostgreSQL's CSV reads them). A JSON object or array
/// value is written as compact JSON text.
///
/// JSON lines: one object per row, ending with LF: "table" naming its table, then the row's
/// columns in the table's order; control characters are escaped, so a row is always one line.
///
/// A column missing from a row is written as null.
class ExportRowWriter
{
public:
    ExportRowWriter(ExportFormat format, std::span<const ExportTable> tables);

    /// The bytes before the first row (the CSV header; nothing for JSON lines).
    QByteArray header() const;
    /// Appends one row of `tables[table]` to `into`.
    void append(QByteArray &into, qsizetype table, const QJsonObject &row) const;

private:
    ExportFormat m_format;
    std::span<const ExportTable> m_tables;
    QStringList m_csvColumns; ///< the union of the tables' columns
    QList<QList<qsizetype>> m_csvSources; ///< per table: its column in each CSV column, or -1
    QList<QByteArray> m_jsonPrefixes; ///< per table: the line's start up to its name
    QList<QList<QByteArray>> m_jsonKeys; ///< per table: ",\"<column>\":" of each column
};

} // namespace lumack::cli
