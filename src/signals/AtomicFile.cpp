#include "signals/AtomicFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace lumack::signals {

namespace {

/// mkostemp replaces this many trailing X's with letters and digits.
constexpr qsizetype kTemporarySuffixLength = 6;

bool isTemporarySuffix(QStringView suffix)
{
    if (suffix.size() != kTemporarySuffixLength)
        return false;
    return std::all_of(suffix.begin(), suffix.end(),
        [](QChar c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9'); });
}

bool writeAll(int fd, QByteArrayView bytes)
{
    const char *data = bytes.data();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, static_cast<size_t>(left));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        left -= written;
    }
    return true;
}

void syncFolder(const QByteArray &folder)
{
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

} // namespace

bool replaceFileAtomically(const QString &path, QByteArrayView bytes)
{
    const QFileInfo target(path);
    const QString folder = target.absolutePath();
    if (!QDir().mkpath(folder))
        return false;

    QByteArray temporary = QFile::encodeName(
        folder + QStringLiteral("/.") + target.fileName() + u'.' + QString(kTemporarySuffixLength, u'X'));
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = writeAll(fd, bytes) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok; // never retried: Linux releases the descriptor even on EINTR
    ok = ok && ::rename(temporary.constData(), QFile::encodeName(target.absoluteFilePath()).constData()) == 0;
    if (!ok) {
        ::unlink(temporary.constData());
        return false;
    }
    // The new content is in place; flushing the folder only makes the rename survive a power loss,
    // so its failure does not turn the replacement into a failure.
    syncFolder(QFile::encodeName(folder));
    return true;
}

void removeAbandonedTemporaries(const QString &path)
{
    const QFileInfo target(path);
    const QDir folder(target.absolutePath());
    const QString prefix = u'.' + target.fileName() + u'.';
    const QStringList candidates = folder.entryList(
        { prefix + QString(kTemporarySuffixLength, u'?') }, QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &name : candidates) {
        if (name.startsWith(prefix) && isTemporarySuffix(QStringView(name).sliced(prefix.size())))
            QFile::remove(folder.filePath(name));
    }
}

} // namespace lumack::signals
