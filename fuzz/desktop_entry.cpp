// A desktop entry file. Contract: its program is a file name; and the index over a folder holding
// only this entry finds it, by its id, exactly when it is a visible application with a name, and
// under the name the entry's fields give.
#include "FuzzContract.h"

#include "platform/linux/desktop/DesktopEntryIndex.h"

#include <QFile>
#include <QTemporaryDir>

using namespace lumack;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static QTemporaryDir folder;
    const QByteArray content = fuzz::bytesOf(data, size).toByteArray();
    const platform::DesktopEntryFields fields
        = platform::readDesktopEntry(content, { QStringLiteral("ko_KR"), QStringLiteral("ko") });
    fuzz::require(!fields.program.contains(u'/'), "a program is a file name", fields.program);

    // A new file each time: truncating one with data makes the file system flush it on close.
    QFile file(folder.filePath(QStringLiteral("org.example.Fuzzed.desktop")));
    file.remove();
    fuzz::require(file.open(QIODevice::WriteOnly) && file.write(content) == content.size(), "the entry is written");
    file.close();
    platform::DesktopEntryIndex index({ folder.path() }, QStringLiteral("ko_KR"));
    const auto found = index.findByAppId(QStringLiteral("org.example.Fuzzed"));
    const bool visible = fields.application && !fields.hidden && !fields.name.isEmpty();
    fuzz::require(found.has_value() == visible, "the index holds exactly the visible applications");
    if (found)
        fuzz::require(
            found->name == fields.name && found->id == u"org.example.Fuzzed", "the index keeps the entry's name");
    return 0;
}
