// The outbox's pending file as a whole. Contract: every non-empty piece between line feeds is
// either an entry (kept byte for byte, holding the operation its line decodes to) or counted as
// undecodable, in file order; the file rewritten from the entries reads back as the same entries
// with nothing undecodable.
#include "FuzzContract.h"

#include "outbox/OutboxFile.h"

using namespace lumack;
namespace file = outbox::file;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes = fuzz::bytesOf(data, size).toByteArray();
    const file::Content content = file::parse(bytes);
    fuzz::require(!content.missing && content.readError.isEmpty(), "parsing bytes never reports a file problem");

    QList<QByteArray> pieces;
    for (const QByteArray &piece : bytes.split('\n')) {
        if (!piece.isEmpty())
            pieces.append(piece);
    }
    fuzz::require(content.entries.size() + content.undecodableLines == pieces.size(),
        "every non-empty line is an entry or undecodable");
    qsizetype next = 0;
    for (const file::Entry &entry : content.entries) {
        while (next < pieces.size() && pieces[next] != entry.line)
            ++next;
        fuzz::require(next < pieces.size(), "entries keep their lines byte for byte, in file order");
        ++next;
        const auto decoded = outbox::line::decode(entry.line);
        fuzz::require(decoded.value && *decoded.value == entry.operation, "an entry holds what its line says");
    }

    const file::Content again = file::parse(file::text(content.entries));
    fuzz::require(again.undecodableLines == 0, "a rewritten file has no undecodable line");
    fuzz::require(again.entries.size() == content.entries.size(), "a rewritten file keeps every entry");
    for (qsizetype i = 0; i < again.entries.size(); ++i) {
        fuzz::require(again.entries[i].line == content.entries[i].line
                && again.entries[i].operation == content.entries[i].operation,
            "a rewritten file keeps every entry as it was");
    }
    return 0;
}
