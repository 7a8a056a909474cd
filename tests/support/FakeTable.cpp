#include "FakeTable.h"

#include "signals/ClientIds.h"
#include "signals/IsoInstant.h"

#include <QJsonDocument>
#include <QSet>
#include <QUuid>

#include <algorithm>
#include <cmath>
#include <limits>

namespace lumack::test {

namespace {

using signals::Instant;

[[noreturn]] void fail(int status, const char *code, const QString &message, QJsonValue details = QJsonValue::Null)
{
    throw PostgrestError { status, QString::fromLatin1(code), message, std::move(details), QJsonValue::Null };
}

const char *typeName(ColumnType type)
{
    switch (type) {
    case ColumnType::Uuid:
        return "uuid";
    case ColumnType::Text:
        return "text";
    case ColumnType::Boolean:
        return "boolean";
    case ColumnType::Integer:
        return "bigint";
    case ColumnType::Double:
        return "double precision";
    case ColumnType::Timestamp:
        return "timestamp with time zone";
    }
    return "text";
}

[[noreturn]] void badInput(ColumnType type, const QString &text)
{
    fail(400, type == ColumnType::Timestamp ? "22007" : "22P02",
        QStringLiteral("invalid input syntax for type %1: \"%2\"").arg(QLatin1StringView(typeName(type)), text));
}

QString inputText(const QJsonValue &value)
{
    if (value.isString())
        return value.toString();
    if (value.isBool())
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    if (value.isDouble())
        return QString::number(value.toDouble(), 'g', 17);
    return QString::fromUtf8(QJsonDocument::fromVariant(value.toVariant()).toJson(QJsonDocument::Compact));
}

/// Postgres' output form: whole seconds, then up to six fraction digits without trailing zeros.
QString timestampText(Instant at)
{
    const auto seconds = std::chrono::floor<std::chrono::seconds>(at);
    QString text = signals::formatIsoSeconds(at);
    text.chop(1); // the "Z"
    const auto micros = (at - seconds).count();
    if (micros != 0) {
        QString fraction = QStringLiteral("%1").arg(micros, 6, 10, QLatin1Char('0'));
        while (fraction.endsWith(u'0'))
            fraction.chop(1);
        text += u'.' + fraction;
    }
    return text + QStringLiteral("+00:00");
}

/// The date-time forms the database accepts: ISO-8601 with "T" or a space, with or without a
/// fraction, with a zone "Z", "+hh:mm" or "+hh", or no zone (read as UTC).
std::optional<Instant> parseTimestamp(QString text)
{
    text = text.trimmed();
    if (text.size() > 10 && text[10] == u' ')
        text[10] = u'T';
    for (const QString &candidate : { text, text + QStringLiteral("Z"), text + QStringLiteral(":00") }) {
        if (auto at = signals::parseIsoInstant(candidate, signals::FractionalSeconds::Allow))
            return at;
    }
    return std::nullopt;
}

std::optional<bool> parseBoolean(const QString &text)
{
    static const QStringList truths { QStringLiteral("true"), QStringLiteral("t"), QStringLiteral("yes"),
        QStringLiteral("on"), QStringLiteral("1") };
    static const QStringList falsehoods { QStringLiteral("false"), QStringLiteral("f"), QStringLiteral("no"),
        QStringLiteral("off"), QStringLiteral("0") };
    const QString lower = text.trimmed().toLower();
    if (truths.contains(lower))
        return true;
    if (falsehoods.contains(lower))
        return false;
    return std::nullopt;
}

} // namespace

QByteArray PostgrestError::body() const
{
    const QJsonObject object { { QStringLiteral("code"), code }, { QStringLiteral("details"), details },
        { QStringLiteral("hint"), hint }, { QStringLiteral("message"), message } };
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

FakeTable::FakeTable(const TableSchema &schema, Clock clock)
    : m_schema(&schema)
    , m_clock(std::move(clock))
    , m_keys { { QStringLiteral("id") }, schema.uniqueKey }
    , m_indexes(2)
{ }

QJsonValue FakeTable::toStored(const ColumnSchema &column, const QJsonValue &value) const
{
    if (value.isNull() || value.isUndefined())
        return QJsonValue::Null;
    const QString text = inputText(value);
    switch (column.type) {
    case ColumnType::Text:
        return text;
    case ColumnType::Uuid: {
        const std::optional<QUuid> id = signals::uuidFromText(text);
        if (!id)
            badInput(column.type, text);
        return id->toString(QUuid::WithoutBraces);
    }
    case ColumnType::Boolean: {
        const std::optional<bool> flag = value.isBool() ? std::optional<bool>(value.toBool()) : parseBoolean(text);
        if (!flag)
            badInput(column.type, text);
        return *flag;
    }
    case ColumnType::Integer: {
        bool ok = false;
        const double number = value.isDouble() ? value.toDouble() : text.toDouble(&ok);
        if ((!value.isDouble() && !ok) || std::floor(number) != number)
            badInput(column.type, text);
        // 2^63 itself is the first double past the largest bigint.
        if (number < -0x1p63 || number >= 0x1p63)
            fail(400, "22003", QStringLiteral("bigint out of range"));
        return number;
    }
    case ColumnType::Double: {
        bool ok = value.isDouble();
        const double number = ok ? value.toDouble() : text.toDouble(&ok);
        if (!ok)
            badInput(column.type, text);
        return number;
    }
    case ColumnType::Timestamp: {
        if (!value.isString())
            badInput(column.type, text);
        const std::optional<Instant> at = parseTimestamp(text);
        if (!at)
            badInput(column.type, text);
        return timestampText(*at);
    }
    }
    return text;
}

QJsonValue FakeTable::defaultFor(const ColumnSchema &column) const
{
    switch (column.fallback) {
    case ColumnDefault::Null:
        return QJsonValue::Null;
    case ColumnDefault::RandomUuid:
        return QUuid::createUuid().toString(QUuid::WithoutBraces);
    case ColumnDefault::Now:
        return timestampText(m_clock());
    case ColumnDefault::Value:
        return column.value;
    }
    return QJsonValue::Null;
}

QJsonObject FakeTable::storedInput(const QJsonObject &input, const QStringList &columns, bool missingAsDefault) const
{
    QJsonObject row;
    for (const ColumnSchema &column : m_schema->columns) {
        if (!columns.contains(column.name))
            row.insert(column.name, defaultFor(column));
        else if (input.contains(column.name))
            row.insert(column.name, toStored(column, input.value(column.name)));
        else
            row.insert(column.name, missingAsDefault ? defaultFor(column) : QJsonValue(QJsonValue::Null));
    }
    row.insert(QStringLiteral("updated_at"), timestampText(m_clock()));
    return row;
}

namespace {

/// Whether a non-null stored value keeps `check`.
bool keeps(backend::local::ColumnCheck check, const QJsonValue &value)
{
    using enum backend::local::ColumnCheck;
    switch (check) {
    case None:
        return true;
    case NonNegative:
        return value.toDouble() >= 0;
    case AtLeastOne:
        return value.toDouble() >= 1;
    case UnitInterval:
        return value.toDouble() >= 0 && value.toDouble() <= 1;
    case NonEmpty:
        return !value.toString().isEmpty();
    case JsonObject:
        return QJsonDocument::fromJson(value.toString().toUtf8()).isObject();
    }
    return true;
}

} // namespace

void FakeTable::requireConstraints(const QJsonObject &row) const
{
    // The database tests every not-null constraint before any check constraint.
    for (const ColumnSchema &column : m_schema->columns) {
        if (column.notNull && row.value(column.name).isNull())
            fail(400, "23502",
                QStringLiteral("null value in column \"%1\" of relation \"%2\" violates not-null constraint")
                    .arg(column.name, m_schema->name));
    }
    for (const ColumnSchema &column : m_schema->columns) {
        const QJsonValue value = row.value(column.name);
        if (!value.isNull() && !keeps(column.check, value))
            fail(400, "23514",
                QStringLiteral("new row for relation \"%1\" violates check constraint \"%1_%2_check\"")
                    .arg(m_schema->name, column.name));
    }
}

int FakeTable::compare(const ColumnSchema &column, const QJsonValue &a, const QJsonValue &b) const
{
    const auto order = [](auto x, auto y) { return x < y ? -1 : (y < x ? 1 : 0); };
    switch (column.type) {
    case ColumnType::Uuid:
    case ColumnType::Text:
        return order(a.toString(), b.toString());
    case ColumnType::Boolean:
        return order(a.toBool(), b.toBool());
    case ColumnType::Integer:
    case ColumnType::Double:
        return order(a.toDouble(), b.toDouble());
    case ColumnType::Timestamp:
        return order(
            parseTimestamp(a.toString()).value_or(Instant {}), parseTimestamp(b.toString()).value_or(Instant {}));
    }
    return 0;
}

bool FakeTable::matches(const QJsonObject &row, const QList<CellFilter> &filters) const
{
    return std::all_of(filters.begin(), filters.end(), [&](const CellFilter &filter) {
        const QJsonValue cell = row.value(filter.column->name);
        switch (filter.op) {
        case CellFilter::Op::IsNull:
            return cell.isNull();
        case CellFilter::Op::IsTrue:
            return cell.isBool() && cell.toBool();
        case CellFilter::Op::IsFalse:
            return cell.isBool() && !cell.toBool();
        default:
            break;
        }
        if (cell.isNull())
            return false;
        if (filter.op == CellFilter::Op::In)
            return std::any_of(filter.operands.begin(), filter.operands.end(), [&](const QJsonValue &operand) {
                return !operand.isNull() && compare(*filter.column, cell, operand) == 0;
            });
        if (filter.operands.isEmpty() || filter.operands.first().isNull())
            return false;
        const int c = compare(*filter.column, cell, filter.operands.first());
        switch (filter.op) {
        case CellFilter::Op::Eq:
            return c == 0;
        case CellFilter::Op::Neq:
            return c != 0;
        case CellFilter::Op::Lt:
            return c < 0;
        case CellFilter::Op::Lte:
            return c <= 0;
        case CellFilter::Op::Gt:
            return c > 0;
        case CellFilter::Op::Gte:
            return c >= 0;
        default:
            return false;
        }
    });
}

void FakeTable::sort(std::vector<QJsonObject> &rows, const QList<CellOrder> &order) const
{
    std::stable_sort(rows.begin(), rows.end(), [&](const QJsonObject &a, const QJsonObject &b) {
        for (const CellOrder &term : order) {
            const QJsonValue x = a.value(term.column->name);
            const QJsonValue y = b.value(term.column->name);
            if (x.isNull() || y.isNull()) {
                if (x.isNull() == y.isNull())
                    continue;
                return x.isNull() == term.nullsFirst;
            }
            const int c = compare(*term.column, x, y);
            if (c != 0)
                return term.ascending ? c < 0 : c > 0;
        }
        return false;
    });
}

std::vector<QJsonObject> FakeTable::select(
    const QList<CellFilter> &filters, const QList<CellOrder> &order, const Visible &visible) const
{
    std::vector<QJsonObject> result;
    for (const QJsonObject &row : m_rows) {
        if (visible(row) && matches(row, filters))
            result.push_back(row);
    }
    sort(result, order);
    return result;
}

bool FakeTable::isUniqueKey(const QStringList &key) const
{
    QStringList sorted = key;
    sorted.sort();
    return std::any_of(m_keys.begin(), m_keys.end(), [&](QStringList candidate) {
        candidate.sort();
        return candidate == sorted;
    });
}

QString FakeTable::keyText(const QJsonObject &row, const QStringList &key) const
{
    QStringList parts;
    for (const QString &column : key) {
        const QJsonValue value = row.value(column);
        if (value.isNull())
            return {}; // nulls are distinct from each other: never a conflict
        parts.append(inputText(value));
    }
    return parts.join(QChar(0x1f));
}

qsizetype FakeTable::find(const QJsonObject &row, const QStringList &key) const
{
    QStringList sorted = key;
    sorted.sort();
    for (int i = 0; i < m_keys.size(); ++i) {
        QStringList candidate = m_keys[i];
        candidate.sort();
        if (candidate == sorted) {
            const QString text = keyText(row, m_keys[i]);
            return text.isEmpty() ? -1 : m_indexes[i].value(text, -1);
        }
    }
    return -1;
}

void FakeTable::insertRow(const QJsonObject &row)
{
    replaceRow(-1, row);
}

void FakeTable::replaceRow(qsizetype index, const QJsonObject &row)
{
    for (int i = 0; i < m_keys.size(); ++i) {
        const qsizetype holder = find(row, m_keys[i]);
        if (holder >= 0 && holder != index) {
            QStringList values;
            for (const QString &column : m_keys[i])
                values.append(inputText(row.value(column)));
            fail(409, "23505",
                QStringLiteral("duplicate key value violates unique constraint \"%1\"")
                    .arg(m_schema->constraintName(m_keys[i])),
                QStringLiteral("Key (%1)=(%2) already exists.")
                    .arg(m_keys[i].join(QStringLiteral(", ")), values.join(QStringLiteral(", "))));
        }
    }
    if (index < 0) {
        index = static_cast<qsizetype>(m_rows.size());
        m_rows.push_back(row);
    } else {
        for (int i = 0; i < m_keys.size(); ++i)
            m_indexes[i].remove(keyText(m_rows[index], m_keys[i]));
        m_rows[index] = row;
    }
    for (int i = 0; i < m_keys.size(); ++i) {
        const QString text = keyText(row, m_keys[i]);
        if (!text.isEmpty())
            m_indexes[i].insert(text, index);
    }
}

void FakeTable::rebuildIndexes()
{
    for (auto &index : m_indexes)
        index.clear();
    for (qsizetype row = 0; row < static_cast<qsizetype>(m_rows.size()); ++row) {
        for (int i = 0; i < m_keys.size(); ++i) {
            const QString text = keyText(m_rows[row], m_keys[i]);
            if (!text.isEmpty())
                m_indexes[i].insert(text, row);
        }
    }
}

void FakeTable::rollback(const Undo &undo)
{
    for (auto it = undo.replaced.rbegin(); it != undo.replaced.rend(); ++it) {
        if (it->first < static_cast<qsizetype>(undo.originalSize))
            m_rows[it->first] = it->second;
    }
    m_rows.resize(undo.originalSize);
    rebuildIndexes();
}

void FakeTable::announce(const std::vector<RowChange> &changes) const
{
    if (m_changeListener && !changes.empty())
        m_changeListener(*m_schema, changes);
}

namespace {

QJsonObject primaryKeyOf(const QJsonObject &row)
{
    return QJsonObject { { QStringLiteral("id"), row.value(QStringLiteral("id")) } };
}

} // namespace

FakeTable::UpsertResult FakeTable::upsert(
    const std::vector<QJsonObject> &rows, const UpsertOptions &options, const Visible &visible, const Admit &admit)
{
    Undo undo { m_rows.size(), {} };
    UpsertResult result;
    std::vector<RowChange> changes;
    // The rows this statement has written: PostgreSQL lets one statement touch a row once only.
    QSet<qsizetype> written;
    try {
        for (const QJsonObject &input : rows) {
            const QJsonObject candidate = storedInput(input, options.columns, options.missingAsDefault);
            admit(candidate);
            requireConstraints(candidate);
            const qsizetype existing
                = options.resolution == Resolution::None ? -1 : find(candidate, options.conflictKey);
            if (existing >= 0 && written.contains(existing))
                fail(400, "21000", QStringLiteral("ON CONFLICT DO UPDATE command cannot affect row a second time"));
            if (existing < 0) {
                written.insert(static_cast<qsizetype>(m_rows.size()));
                insertRow(candidate);
                result.insertedAny = true;
                result.rows.push_back(candidate);
                changes.push_back({ RowChange::Type::Insert, candidate, {} });
                continue;
            }
            if (options.resolution == Resolution::IgnoreDuplicates)
                continue;
            if (!visible(m_rows[existing]))
                fail(403, "42501",
                    QStringLiteral("new row violates row-level security policy (USING expression) for table \"%1\"")
                        .arg(m_schema->name));
            QJsonObject merged = m_rows[existing];
            for (const QString &column : options.columns)
                merged.insert(column, candidate.value(column));
            merged.insert(QStringLiteral("updated_at"), candidate.value(QStringLiteral("updated_at")));
            admit(merged);
            requireConstraints(merged);
            undo.replaced.emplace_back(existing, m_rows[existing]);
            written.insert(existing);
            replaceRow(existing, merged);
            result.rows.push_back(merged);
            changes.push_back({ RowChange::Type::Update, merged, primaryKeyOf(merged) });
        }
    } catch (const PostgrestError &) {
        rollback(undo);
        throw;
    }
    announce(changes);
    return result;
}

std::vector<QJsonObject> FakeTable::update(
    const QList<CellFilter> &filters, const QJsonObject &values, const Visible &visible, const Admit &admit)
{
    QJsonObject stored;
    for (auto it = values.begin(); it != values.end(); ++it)
        stored.insert(it.key(), toStored(*m_schema->column(it.key()), it.value()));
    stored.insert(QStringLiteral("updated_at"), timestampText(m_clock()));

    Undo undo { m_rows.size(), {} };
    std::vector<QJsonObject> written;
    std::vector<RowChange> changes;
    try {
        for (qsizetype i = 0; i < static_cast<qsizetype>(m_rows.size()); ++i) {
            if (!visible(m_rows[i]) || !matches(m_rows[i], filters))
                continue;
            QJsonObject row = m_rows[i];
            for (auto it = stored.begin(); it != stored.end(); ++it)
                row.insert(it.key(), it.value());
            admit(row);
            requireConstraints(row);
            undo.replaced.emplace_back(i, m_rows[i]);
            replaceRow(i, row);
            written.push_back(row);
            changes.push_back({ RowChange::Type::Update, row, primaryKeyOf(row) });
        }
    } catch (const PostgrestError &) {
        rollback(undo);
        throw;
    }
    announce(changes);
    return written;
}

std::vector<QJsonObject> FakeTable::remove(const QList<CellFilter> &filters, const Visible &visible)
{
    std::vector<QJsonObject> kept;
    std::vector<QJsonObject> removed;
    for (const QJsonObject &row : m_rows)
        (visible(row) && matches(row, filters) ? removed : kept).push_back(row);
    m_rows = std::move(kept);
    rebuildIndexes();
    std::vector<RowChange> changes;
    for (const QJsonObject &row : removed)
        changes.push_back({ RowChange::Type::Delete, {}, primaryKeyOf(row) });
    announce(changes);
    return removed;
}

} // namespace lumack::test
