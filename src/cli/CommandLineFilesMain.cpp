// Build-time program: writes the shell completions and the manual page of the command line into a
// folder, from the same description the program parses its arguments with.
// Usage: lumack_cli_files FOLDER VERSION DATE
#include "cli/CommandLine.h"

#include <QCoreApplication>
#include <QDir>
#include <QSaveFile>

#include <cstdio>

namespace {

bool write(const QString &path, const QString &text)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text.toUtf8()) < 0 || !file.commit()) {
        std::fprintf(
            stderr, "lumack_cli_files: cannot write %s: %s\n", qPrintable(path), qPrintable(file.errorString()));
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 4) {
        std::fputs("usage: lumack_cli_files FOLDER VERSION DATE\n", stderr);
        return 2;
    }
    const QDir folder(arguments[1]);
    if (!folder.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "lumack_cli_files: cannot make %s\n", qPrintable(arguments[1]));
        return 1;
    }
    using namespace lumack::cli;
    const bool written = write(folder.filePath(QStringLiteral("lumack.bash")), bashCompletion())
        && write(folder.filePath(QStringLiteral("_lumack")), zshCompletion())
        && write(folder.filePath(QStringLiteral("lumack.fish")), fishCompletion())
        && write(folder.filePath(QStringLiteral("lumack.1")), manPage(arguments[2], arguments[3]));
    return written ? 0 : 1;
}
