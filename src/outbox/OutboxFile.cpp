#include "outbox/OutboxFile.h"

#include <QFile>

namespace lumack::outbox::file {

Entry entryFor(OutboxOperation operation)
{
    QByteArray line = line::encode(operation);
    return { std::move(operation), std::move(line) };
}

Content load(const QString &path)
{
    Content content;
    QFile file(path);
    if (!file.exists()) {
        content.missing = true;
        return content;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        content.readError = file.errorString();
        return content;
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        content.readError = file.errorString();
        return content;
    }
    for (qsizetype start = 0; start <= bytes.size();) {
        qsizetype end = bytes.indexOf('\n', start);
        if (end < 0)
            end = bytes.size();
        QByteArray line = bytes.sliced(start, end - start);
        start = end + 1;
        if (line.isEmpty())
            continue;
        auto decoded = line::decode(line);
        if (decoded.value)
            content.entries.append({ std::move(*decoded.value), std::move(line) });
        else
            ++content.undecodableLines;
    }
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

} // namespace lumack::outbox::file
