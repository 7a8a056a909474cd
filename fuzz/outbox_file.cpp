// The outbox's pending file as a whole, a log of operation and removal lines. Contract: the queue
// it stands for holds at most one operation per kind and dedup key and per id, each kept with its
// line byte for byte (a line of the file, in file order) and holding what that line says; the
// dead bytes are part of the file; the file rewritten from the queue reads back as the same queue
// with nothing dead or undecodable.
#include "FuzzContract.h"

#include "outbox/OutboxFile.h"

#include <QSet>

using namespace lumack;
namespace file = outbox::file;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes = fuzz::bytesOf(data, size).toByteArray();
    const file::Content content = file::parse(bytes);
    fuzz::require(!content.missing && content.readError.isEmpty(), "parsing bytes never reports a file problem");
    fuzz::require(content.deadBytes >= 0 && content.deadBytes <= bytes.size() + 1, "dead bytes are part of the file");

    QList<QByteArray> pieces;
    for (const QByteArray &piece : bytes.split('\n')) {
        if (!piece.isEmpty())
            pieces.append(piece);
    }
    fuzz::require(content.entries.size() + content.undecodableLines <= pieces.size(),
        "no line counts twice as an entry or undecodable");
    QSet<std::pair<int, QString>> keys;
    QSet<QUuid> ids;
    qsizetype next = 0;
    for (const file::Entry &entry : content.entries) {
        const auto &operation = entry.operation;
        fuzz::require(!keys.contains({ int(operation.kind), operation.dedupKey }) && !ids.contains(operation.id),
            "one queued operation per kind and dedup key, and per id");
        keys.insert({ int(operation.kind), operation.dedupKey });
        ids.insert(operation.id);
        while (next < pieces.size() && pieces[next] != entry.line)
            ++next;
        fuzz::require(next < pieces.size(), "entries keep their lines byte for byte, in file order");
        ++next;
        const auto decoded = outbox::line::decode(entry.line);
        fuzz::require(decoded.value && *decoded.value == operation, "an entry holds what its line says");
    }

    const file::Content again = file::parse(file::text(content.entries));
    fuzz::require(again.undecodableLines == 0 && again.deadBytes == 0, "a rewritten file holds the queue alone");
    fuzz::require(again.entries.size() == content.entries.size(), "a rewritten file keeps every entry");
    for (qsizetype i = 0; i < again.entries.size(); ++i) {
        fuzz::require(again.entries[i].line == content.entries[i].line
                && again.entries[i].operation == content.entries[i].operation,
            "a rewritten file keeps every entry as it was");
    }
    return 0;
}
