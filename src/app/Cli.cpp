#include "app/Cli.h"

#include "app/ReplayCommand.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>

namespace lumack::app {

namespace {

const char kUsage[] = "Usage: lumack <command> [options]\n"
                      "\n"
                      "Records how the signed-in owner uses this computer and delivers it to the owner's account.\n"
                      "\n"
                      "Commands:\n"
                      "  replay [--zone IANA] [--journal FILE] [--ids sequential|random]\n"
                      "          Feed a JSON-lines trace of ticks (standard input) through the reducers and\n"
                      "          print their effects as JSON lines.\n"
                      "\n"
                      "Options:\n"
                      "  -h, --help     Show this help.\n"
                      "  -v, --version  Show the version.\n";

} // namespace

int runCli(const QStringList &arguments)
{
    QFile out;
    QFile err;
    QFile in;
    out.open(stdout, QIODevice::WriteOnly);
    err.open(stderr, QIODevice::WriteOnly);
    in.open(stdin, QIODevice::ReadOnly);

    const QString command = arguments.value(1);
    if (command.isEmpty() || command == u"--help" || command == u"-h" || command == u"help") {
        out.write(kUsage);
        return 0;
    }
    if (command == u"--version" || command == u"-v") {
        out.write(QStringLiteral("lumack %1\n").arg(QCoreApplication::applicationVersion()).toUtf8());
        return 0;
    }
    if (command == u"replay")
        return runReplay(QStringList{arguments.value(0)} + arguments.mid(2), in, out, err);

    err.write(QStringLiteral("lumack: unknown command \"%1\"\n\n").arg(command).toUtf8());
    err.write(kUsage);
    return 2;
}

} // namespace lumack::app
