#include "signals/AtomicFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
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

bool replaceFileAtomically(const QString &path, QByteArrayView bytes, QString *problem)
{
    // Each failing step says why at once, before a later call can overwrite errno.
    const auto failed = [problem](const QString &step, int error) {
        if (problem)
            *problem = QStringLiteral("%1: %2").arg(step, error != 0 ? qt_error_string(error) : u"failed"_qs);
        return false;
    };
    const QFileInfo target(path);
    const QString folder = target.absolutePath();
    if (!QDir().mkpath(folder))
        return failed(QStringLiteral("cannot create the folder %1").arg(folder), errno);

    QByteArray temporary = QFile::encodeName(
        folder + QStringLiteral("/.") + target.fileName() + u'.' + QString(kTemporarySuffixLength, u'X'));
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return failed(QStringLiteral("cannot create a new file in %1").arg(folder), errno);
    const auto abandon = [&](const QString &step, int error) {
        ::unlink(temporary.constData());
        return failed(step, error);
    };
    if (!writeAll(fd, bytes) || ::fsync(fd) != 0) {
        const int error = errno;
        ::close(fd);
        return abandon(QStringLiteral("cannot write %1").arg(path), error);
    }
    // Never retried: Linux releases the descriptor even on EINTR. A delayed write error shows here.
    if (::close(fd) != 0)
        return abandon(QStringLiteral("cannot write %1").arg(path), errno);
    if (::rename(temporary.constData(), QFile::encodeName(target.absoluteFilePath()).constData()) != 0)
        return abandon(QStringLiteral("cannot replace %1").arg(path), errno);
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

OwnFileReading readOwnFile(const QString &path, qint64 maxBytes)
{
    OwnFileReading reading;
    const auto failed = [&reading](const QString &problem) {
        reading.bytes.clear();
        reading.problem = problem;
        return reading;
    };
    // Without O_NONBLOCK opening a FIFO would wait for a writer; a regular file reads the same either way.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR) { // ENOTDIR: a file stands where a folder on the way should
            reading.missing = true;
            return reading;
        }
        return failed(qt_error_string(errno));
    }
    const auto closing = qScopeGuard([fd] { ::close(fd); });
    struct stat status
    {
    };
    if (::fstat(fd, &status) != 0)
        return failed(qt_error_string(errno));
    if (!S_ISREG(status.st_mode))
        return failed(QStringLiteral("not a regular file"));
    if (status.st_size > maxBytes)
        return failed(QStringLiteral("larger than %1 bytes").arg(maxBytes));
    // Read up to one byte past the limit: a file that grew since fstat is refused like a large one.
    reading.bytes.resize(maxBytes + 1 > status.st_size ? status.st_size + 1 : maxBytes + 1);
    qsizetype filled = 0;
    for (;;) {
        if (filled == reading.bytes.size()) {
            if (filled > maxBytes)
                return failed(QStringLiteral("larger than %1 bytes").arg(maxBytes));
            reading.bytes.resize(std::min<qint64>(maxBytes + 1, filled * 2 + 4096));
        }
        const ssize_t got = ::read(fd, reading.bytes.data() + filled, size_t(reading.bytes.size() - filled));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return failed(qt_error_string(errno));
        if (got == 0)
            break;
        filled += got;
    }
    reading.bytes.truncate(filled);
    return reading;
}

} // namespace lumack::signals
