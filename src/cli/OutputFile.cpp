#include "cli/OutputFile.h"

#include "cli/CommandLine.h"
#include "cli/Subcommand.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace lumack::cli {

namespace {

/// How an output file name is written, decided by what it names now (following symbolic links).
enum class OutputKind { Replaced, WrittenInto, Refused };

OutputKind outputKind(const QString &file)
{
    struct stat status
    {
    };
    if (::stat(QFile::encodeName(file).constData(), &status) != 0)
        return OutputKind::Replaced; // a new name; any other reason is the one the save then gives
    switch (status.st_mode & S_IFMT) {
    case S_IFREG:
        // /dev/stdout and the like name a descriptor this process holds; renaming a new file over
        // the link would leave the shell's redirection unwritten.
        return file.startsWith(u"/dev/") || file.startsWith(u"/proc/") ? OutputKind::WrittenInto : OutputKind::Replaced;
    case S_IFIFO:
    case S_IFCHR:
        return OutputKind::WrittenInto;
    default:
        return OutputKind::Refused;
    }
}

} // namespace

OutputFile::OutputFile(QString file, QIODevice &standardOutput)
    : m_file(std::move(file))
    , m_standardOutput(standardOutput)
{ }

OutputFile::~OutputFile() = default;

bool OutputFile::fail(const QString &reason)
{
    m_error = reason;
    return false;
}

bool OutputFile::open()
{
    if (m_file.isEmpty()) {
        m_device = &m_standardOutput;
        return true;
    }
    switch (outputKind(m_file)) {
    case OutputKind::Refused:
        return fail(QStringLiteral("it is not a regular file, a FIFO or a character device"));
    case OutputKind::WrittenInto: {
        // Appending: /dev/stdout may be a shell's ">>" redirection, which must keep what it holds.
        const int fd = ::open(QFile::encodeName(m_file).constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
        if (fd < 0)
            return fail(qt_error_string(errno));
        m_writtenInto = std::make_unique<QFile>();
        if (!m_writtenInto->open(fd, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle))
            return fail(m_writtenInto->errorString());
        m_device = m_writtenInto.get();
        return true;
    }
    case OutputKind::Replaced:
        break;
    }
    m_replaced = std::make_unique<QSaveFile>(m_file);
    m_replaced->setDirectWriteFallback(true);
    // Unbuffered: a buffered write that fails only when the buffer is flushed inside commit() is
    // not seen by commit(), which then puts an empty file in place and reports success.
    if (!m_replaced->open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return fail(m_replaced->errorString());
    m_device = m_replaced.get();
    return true;
}

bool OutputFile::write(QByteArrayView bytes)
{
    if (!m_device)
        return fail(QStringLiteral("it is not open"));
    // A write that stops short (the disk filled up in its middle) is carried on, so that the one
    // that fails sets the device's error in the system's words.
    qsizetype done = 0;
    while (done < bytes.size()) {
        const qint64 written = m_device->write(bytes.data() + done, bytes.size() - done);
        if (written <= 0)
            return fail(m_device->errorString());
        done += written;
    }
    return true;
}

bool OutputFile::commit()
{
    if (!m_device)
        return fail(QStringLiteral("it is not open"));
    if (m_replaced && !m_replaced->commit())
        return fail(m_replaced->errorString());
    return true;
}

OutputOption::OutputOption(QStringView command)
    : m_option(commandOption(command, u"output"))
{ }

void OutputOption::addTo(QCommandLineParser &parser) const
{
    parser.addOption(m_option);
}

std::variant<QString, int> OutputOption::read(
    const QCommandLineParser &parser, QStringView command, QIODevice &errors) const
{
    const QString file = parser.value(m_option);
    if (parser.isSet(m_option) && file.isEmpty())
        return usageError(errors, command, QStringLiteral("--output needs a file name"));
    return file;
}

} // namespace lumack::cli
