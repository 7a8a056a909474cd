#pragma once

#include <QByteArrayView>
#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QFile>
#include <QIODevice>
#include <QSaveFile>
#include <QString>

#include <memory>
#include <variant>

namespace lumack::cli {

/// Where a command writes what it was asked for: standard output, or the file named by its
/// `--output`, written as it goes. How a name is written depends on what it names when `open` is
/// called (following symbolic links):
/// - a regular file, or a new name: replaced whole by `commit`, and left as it was when `commit` is
///   never reached (a failure on the way); written in place when its folder cannot take a new file;
/// - a FIFO or a character device (/dev/stdout included): written into, appending, as the bytes
///   come; what was written before a failure stays written;
/// - anything else (a folder, a socket, a block device): refused by `open`.
/// Main thread only; not copyable.
class OutputFile
{
public:
    /// `file` empty: `standardOutput`, which must outlive this object.
    OutputFile(QString file, QIODevice &standardOutput);
    ~OutputFile();
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    /// False with the reason in `errorString` when the name is refused or cannot be opened.
    bool open();
    /// Writes all of `bytes`; false with the reason in `errorString`. Only after a successful `open`.
    bool write(QByteArrayView bytes);
    /// Finishes the output: a replaced file takes its name only now. False with the reason.
    bool commit();
    /// Why the last operation failed, in the system's words where it gave them.
    QString errorString() const { return m_error; }

private:
    bool fail(const QString &reason);

    QString m_file;
    QIODevice &m_standardOutput;
    std::unique_ptr<QSaveFile> m_replaced;
    std::unique_ptr<QFile> m_writtenInto;
    QIODevice *m_device = nullptr;
    QString m_error;
};

/// The `--output FILE` option of a command that writes through an `OutputFile`.
class OutputOption
{
public:
    /// The option as the command-line description gives it for `command`.
    explicit OutputOption(QStringView command);

    void addTo(QCommandLineParser &parser) const;
    /// The file `parser` was given, empty for standard output; the exit status 2 after writing
    /// "lumack <command>: --output needs a file name" to `errors` for an empty name.
    std::variant<QString, int> read(const QCommandLineParser &parser, QStringView command, QIODevice &errors) const;

private:
    QCommandLineOption m_option;
};

} // namespace lumack::cli
