#include "outbox/OutboxFile.h"

#include "signals/AtomicFile.h"
#include "signals/ClientIds.h"
#include "signals/IsoInstant.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <tuple>
#include <vector>

namespace lumack::outbox::file {

namespace {

const QString kSetAsideMark = QStringLiteral(".unreadable-");

/// "<folder>/<stem>.unreadable-" and the suffix (".jsonl") of the names `setAside` gives `path`.
std::pair<QString, QString> setAsideNameParts(const QString &path)
{
    const QFileInfo info(path);
    const QString suffix = info.suffix().isEmpty() ? QString() : u'.' + info.suffix();
    const QString name = info.fileName();
    return { info.absolutePath() + u'/' + name.first(name.size() - suffix.size()) + kSetAsideMark, suffix };
}

/// rename(2) that fails with EEXIST instead of replacing `to`.
bool renameWithoutReplacing(const QByteArray &from, const QByteArray &to)
{
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // A file system without the no-replace flag: the single writer of the folder checks first.
    struct stat existing
    {
    };
    if (::lstat(to.constData(), &existing) == 0) {
        errno = EEXIST;
        return false;
    }
    return ::rename(from.constData(), to.constData()) == 0;
}

} // namespace

Entry entryFor(OutboxOperation operation)
{
    QByteArray line = line::encode(operation);
    return { std::move(operation), std::move(line) };
}

Content load(const QString &path)
{
    const signals::OwnFileReading file = signals::readOwnFile(path, kMaxFileBytes);
    if (file.missing) {
        Content content;
        content.missing = true;
        return content;
    }
    if (!file.problem.isEmpty()) {
        Content content;
        content.readError = file.problem;
        return content;
    }
    return parse(file.bytes);
}

Content parse(const QByteArray &bytes)
{
    Content content;
    // The log replayed: superseded and removed operations are marked, then left out in one pass.
    struct Slot
    {
        Entry entry;
        bool live = true;
    };
    std::vector<Slot> slots;
    QHash<std::pair<int, QString>, std::size_t> byKey;
    QHash<QUuid, std::size_t> byId;
    const auto drop = [&](std::size_t index) {
        Slot &slot = slots[index];
        slot.live = false;
        byKey.remove({ int(slot.entry.operation.kind), slot.entry.operation.dedupKey });
        byId.remove(slot.entry.operation.id);
    };
    for (qsizetype start = 0; start <= bytes.size();) {
        qsizetype end = bytes.indexOf('\n', start);
        if (end < 0)
            end = bytes.size();
        QByteArray line = bytes.sliced(start, end - start);
        start = end + 1;
        if (line.isEmpty())
            continue;
        if (line.size() > kMaxLineBytes) {
            ++content.undecodableLines;
            continue;
        }
        auto decoded = line::decode(line);
        if (!decoded.value) {
            if (const auto removed = decodeRemovalLine(line)) {
                for (const QUuid &id : *removed) {
                    if (const auto found = byId.constFind(id); found != byId.constEnd())
                        drop(*found);
                }
            } else {
                ++content.undecodableLines;
            }
            continue;
        }
        const std::pair<int, QString> key { int(decoded.value->kind), decoded.value->dedupKey };
        if (const auto found = byKey.constFind(key); found != byKey.constEnd())
            drop(*found);
        if (const auto found = byId.constFind(decoded.value->id); found != byId.constEnd())
            drop(*found);
        byKey.insert(key, slots.size());
        byId.insert(decoded.value->id, slots.size());
        slots.push_back({ { std::move(*decoded.value), std::move(line) } });
    }
    qint64 liveBytes = 0;
    for (Slot &slot : slots) {
        if (!slot.live)
            continue;
        liveBytes += slot.entry.line.size() + (content.entries.isEmpty() ? 0 : 1);
        content.entries.append(std::move(slot.entry));
    }
    content.deadBytes = bytes.size() - liveBytes;
    return content;
}

QByteArray text(const QList<Entry> &entries)
{
    qsizetype size = entries.isEmpty() ? 0 : entries.size() - 1;
    for (const Entry &entry : entries)
        size += entry.line.size();
    QByteArray joined;
    joined.reserve(size);
    for (qsizetype i = 0; i < entries.size(); ++i) {
        if (i > 0)
            joined.append('\n');
        joined.append(entries[i].line);
    }
    return joined;
}

QByteArray removalLine(const QList<QUuid> &ids)
{
    QByteArray line = QByteArrayLiteral("{\"delivered\":[");
    line.reserve(line.size() + ids.size() * 39 + 2);
    for (qsizetype i = 0; i < ids.size(); ++i) {
        if (i > 0)
            line.append(',');
        line.append('"').append(signals::uuidText(ids[i]).toLatin1()).append('"');
    }
    line.append("]}");
    return line;
}

std::optional<QList<QUuid>> decodeRemovalLine(const QByteArray &line)
{
    QJsonParseError error {};
    const QJsonDocument document = QJsonDocument::fromJson(line, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonValue delivered = document.object().value(QLatin1StringView("delivered"));
    if (!delivered.isArray())
        return std::nullopt;
    QList<QUuid> ids;
    for (const QJsonValue &value : delivered.toArray()) {
        const auto id = value.isString() ? signals::uuidFromText(value.toString()) : std::nullopt;
        if (!id)
            return std::nullopt;
        ids.append(*id);
    }
    return ids;
}

std::optional<QString> setAside(const QString &path, signals::Instant now)
{
    const auto [prefix, suffix] = setAsideNameParts(path);
    const QString stamp = signals::formatIsoSeconds(now).remove(u'-').remove(u':');
    const QByteArray from = QFile::encodeName(path);
    for (int copy = 1; copy < 1000; ++copy) {
        const QString to = prefix + stamp + (copy > 1 ? u'-' + QString::number(copy) : QString()) + suffix;
        if (renameWithoutReplacing(from, QFile::encodeName(to)))
            return to;
        if (errno != EEXIST)
            return std::nullopt;
    }
    return std::nullopt;
}

QStringList setAsideFiles(const QString &path)
{
    const auto [prefix, suffix] = setAsideNameParts(path);
    const QFileInfo first(prefix);
    const QDir folder(first.absolutePath());
    struct Found
    {
        QString stamp;
        int copy;
        QString path;
    };
    std::vector<Found> found;
    const QStringList names = folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
        if (!name.startsWith(first.fileName()) || !name.endsWith(suffix))
            continue;
        const QString middle
            = name.sliced(first.fileName().size(), name.size() - first.fileName().size() - suffix.size());
        const qsizetype dash = middle.indexOf(u'-');
        found.push_back({ middle.first(dash < 0 ? middle.size() : dash), dash < 0 ? 1 : middle.sliced(dash + 1).toInt(),
            folder.filePath(name) });
    }
    std::sort(found.begin(), found.end(), [](const Found &a, const Found &b) {
        return std::tie(a.stamp, a.copy, a.path) < std::tie(b.stamp, b.copy, b.path);
    });
    QStringList paths;
    for (const Found &each : found)
        paths.append(each.path);
    return paths;
}

} // namespace lumack::outbox::file
