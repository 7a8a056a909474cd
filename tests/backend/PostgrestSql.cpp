#include "PostgrestSql.h"

#include "backend/local/LocalTableSchema.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QUrlQuery>

namespace lumack::test {

namespace {

using backend::local::ColumnSpec;
using backend::local::TableSpec;
using Items = QList<std::pair<QString, QString>>;

[[noreturn]] void refuse(const QString &why)
{
    throw UntranslatableRequest(why.toStdString());
}

QString literal(const QString &value)
{
    QString escaped = value;
    escaped.replace(u'\'', QStringLiteral("''"));
    return u'\'' + escaped + u'\'';
}

QString identifier(const TableSpec &table, const QString &name)
{
    if (table.columnIndex(name) < 0)
        refuse(QStringLiteral("no column %1 in %2").arg(name, table.tableName()));
    return u'"' + name + u'"';
}

const QStringList kReserved { QStringLiteral("select"), QStringLiteral("order"), QStringLiteral("limit"),
    QStringLiteral("offset"), QStringLiteral("on_conflict"), QStringLiteral("columns") };

QString value(const Items &items, const QString &key)
{
    for (const auto &[name, text] : items) {
        if (name == key)
            return text;
    }
    return {};
}

QString unquoted(QString name)
{
    name = name.trimmed();
    if (name.size() >= 2 && name.startsWith(u'"') && name.endsWith(u'"'))
        return name.mid(1, name.size() - 2);
    return name;
}

/// The filters of `items` over the columns of `table`, each column named after `qualifier`.
QString whereClause(const TableSpec &table, const Items &items, const QString &qualifier = {})
{
    QStringList terms;
    for (const auto &[key, text] : items) {
        if (kReserved.contains(key))
            continue;
        const QString column = qualifier + identifier(table, key);
        const qsizetype dot = text.indexOf(u'.');
        const QString op = text.left(dot);
        const QString operand = text.mid(dot + 1);
        static const QHash<QString, QString> comparisons { { QStringLiteral("eq"), QStringLiteral("=") },
            { QStringLiteral("neq"), QStringLiteral("<>") }, { QStringLiteral("lt"), QStringLiteral("<") },
            { QStringLiteral("lte"), QStringLiteral("<=") }, { QStringLiteral("gt"), QStringLiteral(">") },
            { QStringLiteral("gte"), QStringLiteral(">=") } };
        if (comparisons.contains(op)) {
            terms << QStringLiteral("%1 %2 %3").arg(column, comparisons.value(op), literal(operand));
        } else if (op == u"is" && (operand == u"null" || operand == u"true" || operand == u"false")) {
            terms << QStringLiteral("%1 is %2").arg(column, operand);
        } else if (op == u"in" && operand.startsWith(u'(') && operand.endsWith(u')')) {
            QStringList members;
            for (const QString &member : operand.mid(1, operand.size() - 2).split(u','))
                members << literal(unquoted(member));
            terms << QStringLiteral("%1 in (%2)").arg(column, members.join(u','));
        } else {
            refuse(QStringLiteral("filter %1=%2").arg(key, text));
        }
    }
    return terms.isEmpty() ? QString() : QStringLiteral(" where ") + terms.join(QStringLiteral(" and "));
}

QString orderClause(const TableSpec &table, const QString &text)
{
    if (text.isEmpty())
        return {};
    QStringList terms;
    for (const QString &term : text.split(u',')) {
        const QStringList parts = term.split(u'.');
        QString sql = identifier(table, parts.first());
        for (qsizetype i = 1; i < parts.size(); ++i) {
            if (parts[i] == u"asc" || parts[i] == u"desc")
                sql += u' ' + parts[i];
            else if (parts[i] == u"nullsfirst" || parts[i] == u"nullslast")
                sql += parts[i] == u"nullsfirst" ? QStringLiteral(" nulls first") : QStringLiteral(" nulls last");
            else
                refuse(QStringLiteral("order %1").arg(text));
        }
        terms << sql;
    }
    return QStringLiteral(" order by ") + terms.join(QStringLiteral(", "));
}

QString count(const QString &text, const char *what)
{
    bool ok = false;
    const qlonglong number = text.toLongLong(&ok);
    if (!ok || number < 0)
        refuse(QStringLiteral("%1 %2").arg(QLatin1StringView(what), text));
    return QString::number(number);
}

QString selectSql(const TableSpec &table, const QString &qualified, const Items &items)
{
    QString columns = QStringLiteral("*");
    const QString select = value(items, QStringLiteral("select"));
    if (!select.isEmpty() && select != u"*") {
        QStringList names;
        for (const QString &name : select.split(u','))
            names << identifier(table, name);
        columns = names.join(QStringLiteral(", "));
    }
    QString sql = QStringLiteral("select %1 from %2").arg(columns, qualified) + whereClause(table, items)
        + orderClause(table, value(items, QStringLiteral("order")));
    if (const QString limit = value(items, QStringLiteral("limit")); !limit.isEmpty())
        sql += QStringLiteral(" limit ") + count(limit, "limit");
    if (const QString offset = value(items, QStringLiteral("offset")); !offset.isEmpty())
        sql += QStringLiteral(" offset ") + count(offset, "offset");
    return QStringLiteral("select coalesce(json_agg(pgrst_t), '[]'::json) from (%1) pgrst_t;").arg(sql);
}

QString insertSql(const TableSpec &table, const QString &qualified, const Items &items, const HttpRequest &request)
{
    const QJsonDocument body = QJsonDocument::fromJson(request.body);
    if (!body.isArray() && !body.isObject())
        refuse(QStringLiteral("body %1").arg(QString::fromUtf8(request.body)));
    QStringList columns;
    if (const QString listed = value(items, QStringLiteral("columns")); !listed.isEmpty()) {
        for (const QString &name : listed.split(u','))
            columns << unquoted(name);
    } else {
        columns = body.isObject() ? body.object().keys() : body.array().first().toObject().keys();
    }
    QStringList names;
    for (const QString &name : std::as_const(columns))
        names << identifier(table, name);
    const QString rows
        = body.isArray() ? QStringLiteral("json_populate_recordset") : QStringLiteral("json_populate_record");
    QString sql = QStringLiteral("insert into %1 (%2) select %2 from %3(null::%1, %4::json)")
                      .arg(qualified, names.join(QStringLiteral(", ")), rows, literal(QString::fromUtf8(request.body)));
    const QByteArray prefer = request.headerValues("prefer").join(',');
    const bool merge = prefer.contains("resolution=merge-duplicates");
    const bool ignore = prefer.contains("resolution=ignore-duplicates");
    if (merge || ignore) {
        QStringList key;
        const QString onConflict = value(items, QStringLiteral("on_conflict"));
        for (const QString &name : onConflict.isEmpty() ? QStringList { QStringLiteral("id") } : onConflict.split(u','))
            key << identifier(table, name);
        sql += QStringLiteral(" on conflict (%1) ").arg(key.join(QStringLiteral(", ")));
        if (ignore) {
            sql += QStringLiteral("do nothing");
        } else {
            QStringList assignments;
            for (const QString &name : std::as_const(names))
                assignments << QStringLiteral("%1 = excluded.%1").arg(name);
            sql += QStringLiteral("do update set ") + assignments.join(QStringLiteral(", "));
        }
    }
    return QStringLiteral("with pgrst_written as (%1 returning 1) select count(*) from pgrst_written;").arg(sql);
}

QString updateSql(const TableSpec &table, const QString &qualified, const Items &items, const HttpRequest &request)
{
    const QJsonDocument body = QJsonDocument::fromJson(request.body);
    if (!body.isObject() || body.object().isEmpty())
        refuse(QStringLiteral("update body %1").arg(QString::fromUtf8(request.body)));
    QStringList assignments;
    for (const QString &name : body.object().keys())
        assignments << QStringLiteral("%1 = pgrst_body.%1").arg(identifier(table, name));
    const QString where = whereClause(table, items, QStringLiteral("pgrst_target."));
    if (where.isEmpty())
        refuse(QStringLiteral("update without a filter"));
    const QString sql
        = QStringLiteral("update %1 pgrst_target set %2 from json_populate_record(null::%1, %3::json) pgrst_body%4")
              .arg(qualified, assignments.join(QStringLiteral(", ")), literal(QString::fromUtf8(request.body)), where);
    return QStringLiteral("with pgrst_written as (%1 returning 1) select count(*) from pgrst_written;").arg(sql);
}

} // namespace

QString postgrestSql(const HttpRequest &request)
{
    static const QString prefix = QStringLiteral("/rest/v1/");
    if (!request.path.startsWith(prefix))
        refuse(QStringLiteral("path %1").arg(request.path));
    const TableSpec *table = backend::local::findLocalTable(request.path.mid(prefix.size()));
    if (!table)
        refuse(QStringLiteral("table %1").arg(request.path));
    QByteArray raw = request.rawQuery;
    raw.replace('+', "%20");
    const Items items = QUrlQuery(QString::fromLatin1(raw)).queryItems(QUrl::FullyDecoded);
    const QString qualified = QStringLiteral("public.\"%1\"").arg(table->tableName());
    if (request.method == "GET")
        return selectSql(*table, qualified, items);
    if (request.method == "POST")
        return insertSql(*table, qualified, items, request);
    if (request.method == "PATCH")
        return updateSql(*table, qualified, items, request);
    refuse(QStringLiteral("method %1").arg(QString::fromLatin1(request.method)));
}

QString asCaller(const QString &statement, const QString &userId)
{
    QString sql = QStringLiteral("begin;\nset local timezone to 'UTC';\n");
    if (userId.isEmpty()) {
        sql += QStringLiteral("set local role anon;\nset local request.jwt.claims to %1;\n")
                   .arg(literal(QStringLiteral(R"({"role":"anon"})")));
    } else {
        const QJsonObject claims { { QStringLiteral("sub"), userId },
            { QStringLiteral("role"), QStringLiteral("authenticated") },
            { QStringLiteral("aud"), QStringLiteral("authenticated") } };
        sql += QStringLiteral("set local role authenticated;\nset local request.jwt.claims to %1;\n")
                   .arg(literal(QString::fromUtf8(QJsonDocument(claims).toJson(QJsonDocument::Compact))));
    }
    return sql + statement + QStringLiteral("\ncommit;\n");
}

} // namespace lumack::test
