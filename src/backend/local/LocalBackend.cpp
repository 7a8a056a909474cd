#include "backend/local/LocalBackend.h"

#include "backend/BackendError.h"
#include "backend/local/LocalRealtimeChannel.h"
#include "backend/local/LocalStatements.h"
#include "backend/local/LocalTableSchema.h"
#include "backend/local/LocalValueCodec.h"
#include "signals/ClientIds.h"
#include "signals/IsoInstant.h"
#include "signals/Logging.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSettings>
#include <QSqlError>
#include <QSqlQuery>

#include <cerrno>
#include <sys/statvfs.h>

namespace lumack::backend {

using namespace local;

namespace {

/// The layout this code writes; a file stamped with a later one came from a newer build. Layout 2
/// adds the secondary indexes; every statement of the layout is "IF NOT EXISTS", so writing it
/// over a file of an earlier layout upgrades that file in place.
constexpr int kStoreVersion = 2;
constexpr int kSqliteConstraint = 19;

/// SQLite's primary result codes of a failed write: an I/O error (what a full disk gives while
/// the log grows) and a full database or disk.
constexpr int kSqliteIoError = 10;
constexpr int kSqliteFull = 13;
/// Below this much free space on its disk, a failed write of the store is taken for a full disk.
constexpr qint64 kNearlyFullBytes = 1024 * 1024;

/// Whether the disk holding `path` has (nearly) no room left: SQLite's "disk I/O error" hides the
/// system's reason, which the person needs.
bool diskIsFull(const QString &path)
{
    struct statvfs space
    {
    };
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    return ::statvfs(folder.constData(), &space) == 0
        && static_cast<qint64>(space.f_bavail) * static_cast<qint64>(space.f_frsize) < kNearlyFullBytes;
}

[[noreturn]] void throwStorage(const QString &path, const QString &what, const QSqlError &error)
{
    QString text = error.text();
    const int primary = error.nativeErrorCode().toInt() & 0xFF;
    if ((primary == kSqliteIoError || primary == kSqliteFull) && diskIsFull(path))
        text += QStringLiteral(" (%1)").arg(qt_error_string(ENOSPC));
    throw BackendError(BackendError::Kind::Storage, QStringLiteral("Local store %1: %2: %3").arg(path, what, text));
}

/// Constraint violations are the request's fault; everything else is the store's.
[[noreturn]] void throwSqlFailure(const QString &path, const QSqlError &error)
{
    if ((error.nativeErrorCode().toInt() & 0xFF) == kSqliteConstraint) {
        const QString text = error.databaseText();
        const char *code = text.contains(u"UNIQUE") ? "23505" : text.contains(u"NOT NULL") ? "23502" : "23514";
        throw BackendError(BackendError::Kind::Invalid, text, 0, QString::fromLatin1(code));
    }
    throwStorage(path, QStringLiteral("statement failed"), error);
}

/// Rolls back unless committed; a commit failure is thrown.
class Transaction
{
public:
    Transaction(QSqlDatabase &database, const QString &path)
        : m_database(database)
        , m_path(path)
    {
        if (!m_database.transaction())
            throwStorage(m_path, QStringLiteral("cannot begin a transaction"), m_database.lastError());
    }
    ~Transaction()
    {
        if (!m_committed)
            m_database.rollback();
    }
    Transaction(const Transaction &) = delete;
    Transaction &operator=(const Transaction &) = delete;

    void commit()
    {
        if (!m_database.commit())
            throwStorage(m_path, QStringLiteral("cannot commit"), m_database.lastError());
        m_committed = true;
    }

private:
    QSqlDatabase &m_database;
    const QString &m_path;
    bool m_committed = false;
};

/// The rows of a statement whose result columns are `columns`, in that order.
QList<QJsonObject> takeRows(QSqlQuery &query, const QList<const ColumnSpec *> &columns)
{
    // Each row starts as a copy of one that holds every key already, and its values are filled in
    // by position (an object keeps its keys sorted): that costs less than adding or looking up the
    // keys one by one, which matters for reads of many rows.
    QJsonObject shape;
    for (const ColumnSpec *column : columns)
        shape.insert(QLatin1StringView(column->name), QJsonValue());
    QList<int> resultColumnAt; // for each key position of `shape`, the result column it holds
    for (auto key = shape.constBegin(); key != shape.constEnd(); ++key) {
        for (qsizetype i = 0; i < columns.size(); ++i) {
            if (key.key() == QLatin1StringView(columns[i]->name)) {
                resultColumnAt.append(static_cast<int>(i)); // a column asked for twice is read once
                break;
            }
        }
    }
    QList<QJsonObject> rows;
    while (query.next()) {
        QJsonObject row = shape;
        auto value = row.begin();
        for (const int i : std::as_const(resultColumnAt))
            (value++).value() = jsonFromStored(*columns[i], query.value(i));
        rows.append(row);
    }
    query.finish();
    return rows;
}

/// The rows an INSERT or UPDATE returns: every column.
QList<QJsonObject> takeRows(QSqlQuery &query, const TableSpec &table)
{
    return takeRows(query, selectedColumns(table, {}));
}

RealtimeChange changeOf(RealtimeChange::Type type, const TableSpec &table, QJsonObject record)
{
    RealtimeChange change { type, QStringLiteral("public"), table.tableName(), std::move(record), {} };
    if (type == RealtimeChange::Type::Update)
        change.oldRecord = QJsonObject { { QStringLiteral("id"), change.record.value(u"id") } };
    return change;
}

/// The columns an upsert merges on: the table's unique key or its primary key, in any order.
QList<const ColumnSpec *> conflictColumns(const TableSpec &table, const QString &onConflict)
{
    QStringList names;
    for (const QString &name : onConflict.split(u',', Qt::SkipEmptyParts))
        names << name.trimmed();
    if (names.isEmpty())
        names << QStringLiteral("id");
    QList<const ColumnSpec *> columns;
    for (const QString &name : std::as_const(names))
        columns << &requireColumn(table, name);

    QStringList uniqueKey;
    for (const char *name : table.uniqueKey)
        uniqueKey << QString::fromLatin1(name);
    QStringList sorted = names;
    sorted.sort();
    uniqueKey.sort();
    if (sorted != uniqueKey && sorted != QStringList { QStringLiteral("id") }) {
        throw BackendError(BackendError::Kind::Invalid,
            QStringLiteral("No unique key of \"%1\" matches the conflict columns \"%2\"")
                .arg(table.tableName(), onConflict),
            0, QStringLiteral("42P10"));
    }
    return columns;
}

/// The union of the rows' keys, in table order; every key must be a column of the table.
QList<const ColumnSpec *> sentColumns(const TableSpec &table, const QList<QJsonObject> &rows)
{
    std::vector<bool> sent(table.columns.size(), false);
    for (const QJsonObject &row : rows) {
        for (auto it = row.constBegin(); it != row.constEnd(); ++it)
            sent[static_cast<std::size_t>(&requireColumn(table, it.key()) - table.columns.data())] = true;
    }
    QList<const ColumnSpec *> columns;
    for (std::size_t i = 0; i < sent.size(); ++i) {
        if (sent[i])
            columns << &table.columns[i];
    }
    return columns;
}

/// The stored values a request writes into one row; a sent column the row lacks is written as
/// NULL, as the hosted backend does for array upserts. Backend-kept `updated_at` is never taken.
QList<ColumnValue> storedValues(
    const TableSpec &table, const QList<const ColumnSpec *> &columns, const QJsonObject &row)
{
    QList<ColumnValue> values;
    for (const ColumnSpec *column : columns) {
        if (column->role == ColumnRole::WrittenAt)
            continue;
        const QJsonValue value = row.value(QLatin1StringView(column->name));
        values.append({ column, storedFromJson(table, *column, value.isUndefined() ? QJsonValue() : value) });
    }
    return values;
}

const ColumnValue *valueOf(const QList<ColumnValue> &values, const ColumnSpec *column)
{
    for (const ColumnValue &value : values) {
        if (value.column == column)
            return &value;
    }
    return nullptr;
}

/// The store holds the whole usage history, so it and its write-ahead log and shared-memory index
/// are readable and writable by their owner only. SQLite gives the log and the index the mode of the
/// store, so the store is made here, owner-only, before SQLite opens it; the files of an earlier run
/// are set to that mode too. The mode is set, not asked of the creation, because the umask only ever
/// takes bits away. False when the store cannot be made owner-only.
bool makeStoreOwnerOnly(const QString &path)
{
    constexpr QFile::Permissions kOwnerOnly = QFile::ReadOwner | QFile::WriteOwner;
    const QFileInfo store(path);
    if (store.exists() && !store.isFile())
        return true; // not a store at all: opening it says so, and it is left as it is
    if (!store.exists()) {
        QFile created(path);
        // Another process may create it first; its mode is set below either way.
        (void)created.open(QIODevice::WriteOnly | QIODevice::NewOnly, kOwnerOnly);
    }
    if (!QFile::setPermissions(path, kOwnerOnly))
        return false;
    for (const QString &companion : { path + QStringLiteral("-wal"), path + QStringLiteral("-shm") }) {
        if (QFileInfo::exists(companion) && !QFile::setPermissions(companion, kOwnerOnly))
            return false;
    }
    return true;
}

} // namespace

LocalBackend::LocalBackend(QString databasePath, QSettings &settings, signals::WallClock now, Durability durability)
    : m_path(std::move(databasePath))
    , m_connectionName(QStringLiteral("lumack-local-") + signals::uuidText(QUuid::createUuid()))
    , m_settings(settings)
    , m_now(std::move(now))
    , m_durability(durability)
    , m_feed(std::make_unique<ChangeFeed>())
{ }

LocalBackend::~LocalBackend()
{
    if (m_database.isValid()) {
        m_database.close();
        m_database = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_connectionName);
    }
}

QSqlDatabase &LocalBackend::database()
{
    if (m_ready)
        return m_database;
    if (!m_database.isValid()) {
        m_database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connectionName);
        m_database.setDatabaseName(m_path);
    }
    const QFileInfo file(m_path);
    if (!QDir().mkpath(file.absolutePath())) {
        throw BackendError(
            BackendError::Kind::Storage, QStringLiteral("Local store %1: cannot create its folder").arg(m_path));
    }
    if (!makeStoreOwnerOnly(m_path)) {
        throw BackendError(BackendError::Kind::Storage,
            QStringLiteral("Local store %1: cannot make it readable by its owner only").arg(m_path));
    }
    if (!m_database.open())
        throwStorage(m_path, QStringLiteral("cannot open"), m_database.lastError());
    try {
        prepareSchema();
    } catch (...) {
        m_database.close();
        throw;
    }
    m_ready = true;
    return m_database;
}

void LocalBackend::prepareSchema()
{
    QSqlQuery query(m_database);
    // The layout check comes first: a file this build does not understand is not touched at all.
    if (!query.exec(QStringLiteral("PRAGMA user_version")))
        throwStorage(m_path, QStringLiteral("cannot be read as a database"), query.lastError());
    const int version = query.next() ? query.value(0).toInt() : 0;
    query.finish();
    if (version > kStoreVersion) {
        throw BackendError(BackendError::Kind::Storage,
            QStringLiteral("Local store %1 has layout version %2; this build reads up to %3")
                .arg(m_path)
                .arg(version)
                .arg(kStoreVersion));
    }
    // Write-ahead logging: a commit appends to the log, and readers of another connection (a
    // status command) are not blocked by the writer. FULL syncs the log at every commit.
    const char *synchronous
        = m_durability == Durability::Synced ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=NORMAL";
    for (const char *pragma : { "PRAGMA journal_mode=WAL", synchronous }) {
        if (!query.exec(QString::fromLatin1(pragma)))
            throwStorage(m_path, QStringLiteral("cannot be read as a database"), query.lastError());
    }
    query.finish();
    if (version == kStoreVersion)
        return;

    Transaction transaction(m_database, m_path);
    QStringList statements;
    for (const TableSpec &table : localTables())
        statements << createTableSql(table) << createIndexSql(table);
    statements << QStringLiteral("CREATE TABLE IF NOT EXISTS \"function_calls\" (\"id\" INTEGER PRIMARY KEY, "
                                 "\"name\" TEXT NOT NULL, \"body\" TEXT NOT NULL, \"called_at\" TEXT NOT NULL) STRICT")
               << QStringLiteral("PRAGMA user_version=%1").arg(kStoreVersion);
    for (const QString &statement : std::as_const(statements)) {
        if (!query.exec(statement))
            throwStorage(m_path, QStringLiteral("cannot create its tables"), query.lastError());
    }
    query.finish();
    transaction.commit();
}

QSqlQuery LocalBackend::run(const Statement &statement)
{
    QSqlQuery query(database());
    // Every result is read once, front to back: no copy of the rows is kept behind the cursor.
    query.setForwardOnly(true);
    if (!query.prepare(statement.sql))
        throwSqlFailure(m_path, query.lastError());
    for (const QVariant &binding : statement.bindings)
        query.addBindValue(binding);
    if (!query.exec())
        throwSqlFailure(m_path, query.lastError());
    return query;
}

QJsonArray LocalBackend::selectNow(const SelectQuery &request)
{
    const TableSpec &table = requireTable(request.table);
    const QList<const ColumnSpec *> columns = selectedColumns(table, request.columns);
    QSqlQuery query = run(selectRows(table, columns, request));
    QJsonArray rows;
    for (const QJsonObject &row : takeRows(query, columns))
        rows.append(row);
    return rows;
}

int LocalBackend::selectSpansNow(const SpanQuery &request, const std::function<void(const RowSpan &)> &take)
{
    QSqlQuery query = run(local::selectSpans(requireTable(request.table), request));
    const int texts = static_cast<int>(request.textColumns.size());
    int unreadable = 0;
    RowSpan span;
    while (query.next()) {
        const auto start = signals::parseIsoInstant(query.value(0).toString(), signals::FractionalSeconds::Allow);
        const auto end = signals::parseIsoInstant(query.value(1).toString(), signals::FractionalSeconds::Allow);
        if (!start || !end) {
            ++unreadable;
            continue;
        }
        span.start = *start;
        span.end = *end;
        span.texts.clear();
        for (int i = 0; i < texts; ++i)
            span.texts << query.value(2 + i).toString();
        take(span);
    }
    query.finish();
    return unreadable;
}

void LocalBackend::upsertNow(const UpsertRequest &request)
{
    // The store is always signed in as its owner: rows of anybody else wait for their own session.
    if (request.asUser && *request.asUser != ownerSession().userId) {
        throw BackendError(BackendError::Kind::NotSignedIn,
            QStringLiteral("Rows of user %1 are not written here: the local store belongs to its owner")
                .arg(signals::uuidText(*request.asUser)));
    }
    const TableSpec &table = requireTable(request.table);
    const QList<const ColumnSpec *> key = conflictColumns(table, request.onConflict);
    QList<QJsonObject> rows;
    for (const QJsonValue &row : request.rows) {
        if (!row.isObject()) {
            throw BackendError(BackendError::Kind::Invalid,
                QStringLiteral("Upsert into \"%1\": every row must be a JSON object").arg(table.tableName()));
        }
        rows.append(row.toObject());
    }
    const QList<const ColumnSpec *> columns = sentColumns(table, rows);
    QList<QList<ColumnValue>> rowValues;
    for (const QJsonObject &row : std::as_const(rows))
        rowValues.append(storedValues(table, columns, row));

    const QString now = storedTimestamp(m_now());
    const ColumnSpec &writtenAt = requireColumn(table, u"updated_at");
    QList<RealtimeChange> changes;
    Transaction transaction(database(), m_path);
    for (QList<ColumnValue> &values : rowValues) {
        QList<ColumnValue> keyValues;
        for (const ColumnSpec *column : key) {
            const ColumnValue *sent = valueOf(values, column);
            keyValues.append({ column, sent ? sent->stored : QVariant() });
        }
        QSqlQuery found = run(findRowId(table, keyValues));
        const QVariant existingId = found.next() ? found.value(0) : QVariant();
        found.finish();

        values.append({ &writtenAt, now });
        if (!existingId.isNull()) {
            QSqlQuery written = run(updateRows(
                table, values, { RowFilter { QStringLiteral("id"), RowFilter::Op::Eq, existingId.toString() } }));
            for (QJsonObject &row : takeRows(written, table))
                changes.append(changeOf(RealtimeChange::Type::Update, table, std::move(row)));
            continue;
        }
        for (const ColumnSpec &column : table.columns) {
            if (valueOf(values, &column))
                continue;
            if (column.role == ColumnRole::RowId)
                values.append({ &column, signals::uuidText(QUuid::createUuid()) });
            else if (column.role == ColumnRole::InsertedAt)
                values.append({ &column, now });
        }
        QSqlQuery written = run(insertRow(table, values));
        for (QJsonObject &row : takeRows(written, table))
            changes.append(changeOf(RealtimeChange::Type::Insert, table, std::move(row)));
    }
    transaction.commit();
    m_feed->publish(std::move(changes));
}

void LocalBackend::updateNow(const UpdateRequest &request)
{
    const TableSpec &table = requireTable(request.table);
    if (request.values.isEmpty()) {
        throw BackendError(BackendError::Kind::Invalid,
            QStringLiteral("Update of \"%1\" names no column to write").arg(table.tableName()));
    }
    QList<ColumnValue> values = storedValues(table, sentColumns(table, { request.values }), request.values);
    values.append({ &requireColumn(table, u"updated_at"), storedTimestamp(m_now()) });
    const Statement statement = updateRows(table, values, request.filters);

    QList<RealtimeChange> changes;
    Transaction transaction(database(), m_path);
    QSqlQuery written = run(statement);
    for (QJsonObject &row : takeRows(written, table))
        changes.append(changeOf(RealtimeChange::Type::Update, table, std::move(row)));
    transaction.commit();
    m_feed->publish(std::move(changes));
}

void LocalBackend::recordFunctionCall(const QString &name, const QJsonObject &body)
{
    const signals::Instant now = m_now();
    Transaction transaction(database(), m_path);
    run(Statement { QStringLiteral("INSERT INTO \"function_calls\" (\"name\",\"body\",\"called_at\") VALUES (?,?,?)"),
        { name, QString::fromUtf8(QJsonDocument(body).toJson(QJsonDocument::Compact)), storedTimestamp(now) } });
    // Stored timestamps have one fixed width, so text order is time order.
    run(Statement { QStringLiteral("DELETE FROM \"function_calls\" WHERE \"called_at\" < ?"),
        { storedTimestamp(now - kFunctionCallsKept) } });
    transaction.commit();
}

QList<LocalBackend::FunctionCall> LocalBackend::recordedFunctionCalls()
{
    QSqlQuery query = run(Statement {
        QStringLiteral("SELECT \"name\",\"body\",\"called_at\" FROM \"function_calls\" ORDER BY \"id\""), {} });
    QList<FunctionCall> calls;
    while (query.next()) {
        const auto calledAt = signals::parseIsoInstant(query.value(2).toString(), signals::FractionalSeconds::Allow);
        calls.append({ query.value(0).toString(), QJsonDocument::fromJson(query.value(1).toString().toUtf8()).object(),
            calledAt.value_or(signals::Instant {}) });
    }
    return calls;
}

namespace {

/// The owner id the setting holds, if it is usable; the setting's problem otherwise (empty when
/// it is not set).
std::optional<QUuid> storedOwnerId(const QSettings &settings, QString *problem)
{
    const QString key = QString::fromLatin1(LocalBackend::kOwnerIdSettingsKey);
    const QString stored = settings.value(key).toString();
    if (stored.isEmpty())
        return std::nullopt;
    const auto id = signals::uuidFromText(stored);
    if (id && !id->isNull())
        return id;
    *problem = QStringLiteral("the setting %1 is not a usable local owner id (a UUID, not all zeros): \"%2\"")
                   .arg(key, stored.left(64));
    return std::nullopt;
}

} // namespace

QString LocalBackend::ownerProblem(const QSettings &settings, const QString &databasePath)
{
    QString problem;
    storedOwnerId(settings, &problem);
    if (problem.isEmpty())
        return {};
    return problem
        + (holdsRecords(databasePath)
                ? QStringLiteral("; the local store holds records, so nothing is recorded or reported until it "
                                 "names their owner")
                : QStringLiteral("; the local store holds no records, so a new local owner takes its place"));
}

bool LocalBackend::holdsRecords(const QString &databasePath)
{
    if (!QFileInfo::exists(databasePath))
        return false;
    const QString connection = QStringLiteral("lumack-records-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    bool holds = true;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        db.setDatabaseName(databasePath);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (db.open()) {
            QSqlQuery query(db);
            // A store made before its tables were has none; any other failure may hide records.
            const bool tablesRead = query.exec(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table'"));
            QStringList present;
            while (tablesRead && query.next())
                present << query.value(0).toString();
            holds = !tablesRead;
            for (const local::TableSpec &table : local::localTables()) {
                if (holds || !present.contains(QLatin1StringView(table.name)))
                    continue;
                holds = !query.exec(QStringLiteral("SELECT 1 FROM \"%1\" LIMIT 1").arg(QLatin1StringView(table.name)))
                    || query.next();
            }
        }
    }
    QSqlDatabase::removeDatabase(connection);
    return holds;
}

AuthSession LocalBackend::ownerSession()
{
    const QString key = QString::fromLatin1(kOwnerIdSettingsKey);
    QString problem;
    if (const auto id = storedOwnerId(m_settings, &problem))
        return AuthSession { *id, {}, {}, std::nullopt, {} };
    if (!problem.isEmpty()) {
        // Replacing it would silently hand the owner's rows to a stranger; the user decides.
        if (holdsRecords(m_path))
            throw BackendError(BackendError::Kind::Storage, ownerProblem(m_settings, m_path));
        logging::warning(lcBackend(), "LocalBackend", ownerProblem(m_settings, m_path));
    }
    const QUuid id = QUuid::createUuid();
    m_settings.setValue(key, signals::uuidText(id));
    m_settings.sync();
    if (m_settings.status() != QSettings::NoError) {
        throw BackendError(BackendError::Kind::Storage,
            QStringLiteral("The local owner id cannot be saved in setting \"%1\"").arg(key));
    }
    return AuthSession { id, {}, {}, std::nullopt, {} };
}

QCoro::Task<QJsonArray> LocalBackend::select(SelectQuery query)
{
    co_return selectNow(query);
}

QCoro::Task<std::optional<int>> LocalBackend::selectSpans(SpanQuery query, std::function<void(const RowSpan &)> take)
{
    co_return selectSpansNow(query, take);
}

QCoro::Task<void> LocalBackend::upsert(UpsertRequest request)
{
    upsertNow(request);
    co_return;
}

QCoro::Task<void> LocalBackend::update(UpdateRequest request)
{
    updateNow(request);
    co_return;
}

QCoro::Task<QJsonValue> LocalBackend::invokeFunction(QString name, QJsonObject body)
{
    if (name != QLatin1StringView(kNotifyFunction)) {
        throw BackendError(BackendError::Kind::NotAvailable,
            QStringLiteral("The function \"%1\" is not available on the local backend").arg(name));
    }
    recordFunctionCall(name, body);
    co_return QJsonValue();
}

QCoro::Task<AuthSession> LocalBackend::currentSession()
{
    co_return ownerSession();
}

namespace {

[[noreturn]] void throwNoSignIn(const QString &what)
{
    throw BackendError(BackendError::Kind::NotAvailable,
        QStringLiteral("%1 is not available on the local backend: it is always signed in as the "
                       "local owner")
            .arg(what));
}

} // namespace

QCoro::Task<QUrl> LocalBackend::oauthSignInUrl(QString provider, QUrl)
{
    throwNoSignIn(QStringLiteral("Signing in with %1").arg(provider));
    co_return QUrl();
}

QCoro::Task<AuthSession> LocalBackend::sessionFromCallback(QUrl)
{
    throwNoSignIn(QStringLiteral("Completing a sign-in"));
    co_return AuthSession {};
}

QCoro::Task<AuthSession> LocalBackend::signInWithIdToken(QString provider, QString, QString)
{
    throwNoSignIn(QStringLiteral("Signing in with %1").arg(provider));
    co_return AuthSession {};
}

QCoro::Task<OneTimeTokenOutcome> LocalBackend::verifyOneTimeToken(QString, QString)
{
    throwNoSignIn(QStringLiteral("Signing in with a one-time token"));
    co_return OneTimeTokenOutcome {};
}

QCoro::Task<void> LocalBackend::signOut()
{
    co_return;
}

std::shared_ptr<RealtimeChannel> LocalBackend::channel(QString name)
{
    return std::make_shared<LocalRealtimeChannel>(std::move(name), m_feed.get());
}

} // namespace lumack::backend
