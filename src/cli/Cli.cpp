#include "cli/Cli.h"

#include "app/DataDirectory.h"
#include "app/WebSignIn.h"
#include "cli/AccountCommand.h"
#include "cli/CommandLine.h"
#include "cli/HeadlessCommand.h"
#include "cli/ReplayCommand.h"
#include "cli/ReportCommand.h"
#include "cli/StatusCommand.h"
#include "platform/PlatformServices.h"

#include <QCoreApplication>
#include <QFile>
#include <QSettings>
#include <QUrl>

#include <cstdio>
#include <optional>

namespace lumack::cli {

namespace {

/// Takes `--data-dir DIR` and `--data-dir=DIR` out of `arguments`; the last one wins. Nothing when
/// the option has no value.
std::optional<QString> takeDataDirOption(QStringList &arguments)
{
    constexpr QStringView kInline = u"--data-dir=";
    QString value;
    for (qsizetype i = 1; i < arguments.size();) {
        const QString &argument = arguments[i];
        if (argument == u"--data-dir") {
            if (i + 1 >= arguments.size() || arguments[i + 1].isEmpty())
                return std::nullopt;
            value = arguments[i + 1];
            arguments.remove(i, 2);
        } else if (argument.startsWith(kInline)) {
            value = argument.sliced(kInline.size());
            if (value.isEmpty())
                return std::nullopt;
            arguments.remove(i);
        } else {
            ++i;
        }
    }
    return value;
}

} // namespace

int runCli(const QStringList &givenArguments, QIODevice &in, QIODevice &out, QIODevice &err, const TrayEntry &tray)
{
    QStringList arguments = givenArguments;
    const std::optional<QString> dataDirOption = takeDataDirOption(arguments);
    if (!dataDirOption) {
        err.write("lumack: --data-dir needs a folder\n\n");
        err.write(usageText().toUtf8());
        return 2;
    }

    // Only a command line without a command starts the tray (see commandOpensTray, which chose the
    // application object); an empty word is an unknown command like any other.
    if (arguments.size() < 2 && tray)
        return tray(app::DataDirectory::resolve(*dataDirOption), out, err);
    const QString command = arguments.value(1);
    if (arguments.size() < 2 || command == u"--help" || command == u"-h" || command == u"help") {
        out.write(usageText().toUtf8());
        return 0;
    }
    if (command == u"--version" || command == u"-v") {
        out.write(QStringLiteral("lumack %1\n").arg(QCoreApplication::applicationVersion()).toUtf8());
        return 0;
    }
    const QStringList commandArguments = QStringList { arguments.value(0) } + arguments.mid(2);
    if (command == u"replay")
        return runReplay(commandArguments, in, out, err);
    if (command == u"--headless")
        return runHeadless(commandArguments, app::DataDirectory::resolve(*dataDirOption), out, err);
    if (command == u"status")
        return runStatus(commandArguments, app::DataDirectory::resolve(*dataDirOption), out, err);
    if (command == u"sign-in" || command == u"sign-out")
        return runAccountCommand(command, commandArguments, app::DataDirectory::resolve(*dataDirOption), out, err);
    if (command == u"report")
        return runReport(commandArguments, app::DataDirectory::resolve(*dataDirOption), out, err);
    if (command == u"gnome-extension") {
        const platform::ShellExtensionInstall install = platform::installShellExtension();
        (install.ok ? out : err).write((install.line + u'\n').toUtf8());
        return install.ok ? 0 : 1;
    }

    if (const QUrl url(command, QUrl::StrictMode);
        url.isValid() && app::callbackSchemes(QSettings()).contains(url.scheme(), Qt::CaseInsensitive))
        return runCallbackUrl(url, err);

    err.write(QStringLiteral("lumack: unknown command \"%1\"\n\n").arg(command).toUtf8());
    err.write(usageText().toUtf8());
    return 2;
}

bool commandDraws(const QStringList &givenArguments)
{
    QStringList arguments = givenArguments;
    if (!takeDataDirOption(arguments) || arguments.value(1) != u"report")
        return false;
    return reportDraws(QStringList { arguments.value(0) } + arguments.mid(2));
}

bool commandOpensTray(const QStringList &givenArguments)
{
    QStringList arguments = givenArguments;
    return takeDataDirOption(arguments) && arguments.size() < 2;
}

int runCli(const QStringList &arguments, const TrayEntry &tray)
{
    QFile out;
    QFile err;
    QFile in;
    out.open(stdout, QIODevice::WriteOnly);
    err.open(stderr, QIODevice::WriteOnly);
    in.open(stdin, QIODevice::ReadOnly);
    return runCli(arguments, in, out, err, tray);
}

} // namespace lumack::cli
