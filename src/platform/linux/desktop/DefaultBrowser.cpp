#include "platform/linux/desktop/DefaultBrowser.h"

#include <QProcess>
#include <QStandardPaths>

namespace lumack::platform {

namespace {

/// One $BROWSER entry made into a program and its arguments; empty when the entry is blank.
QStringList browserCommand(const QString &entry, const QString &url)
{
    QStringList words = QProcess::splitCommand(entry);
    if (words.isEmpty())
        return {};
    bool placed = false;
    for (qsizetype i = 1; i < words.size(); ++i) {
        if (!words[i].contains(u"%s"))
            continue;
        words[i].replace(u"%s"_qs, url);
        placed = true;
    }
    for (QString &word : words)
        word.replace(u"%%"_qs, u"%"_qs);
    if (!placed)
        words.append(url);
    return words;
}

bool startDetached(const QStringList &command, const QProcessEnvironment &environment)
{
    QProcess process;
    process.setProgram(command.first());
    process.setArguments(command.mid(1));
    process.setProcessEnvironment(environment);
    process.setStandardInputFile(QProcess::nullDevice());
    return process.startDetached();
}

/// Starts `xdg-open` for `url` and calls `failedLater` if it exits with a failure. The process
/// object has no parent and is deleted once the program ends: one that outlives the event loop is
/// left running, since ending the opener could end the browser it started in the foreground.
bool startWatched(const QString &opener, const QString &url, const QProcessEnvironment &environment,
    std::function<void(const QString &)> failedLater)
{
    auto *process = new QProcess;
    process->setProgram(opener);
    process->setArguments({ url });
    process->setProcessEnvironment(environment);
    process->setStandardInputFile(QProcess::nullDevice());
    // What it says about a failure is for the person, as when it ran on its own.
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    QObject::connect(process, &QProcess::finished, process,
        [process, failedLater = std::move(failedLater)](int code, QProcess::ExitStatus status) {
            process->deleteLater();
            if (status == QProcess::CrashExit)
                failedLater(QStringLiteral("xdg-open ended abnormally"));
            else if (code != 0)
                failedLater(QStringLiteral("xdg-open exited with status %1").arg(code));
        });
    process->start();
    if (process->waitForStarted())
        return true;
    delete process;
    return false;
}

} // namespace

bool isWebPage(const QUrl &url)
{
    return url.isValid() && !url.host().isEmpty() && (url.scheme() == u"https" || url.scheme() == u"http");
}

bool openInDefaultBrowser(const QUrl &url, const QProcessEnvironment &environment, QString *problem,
    std::function<void(const QString &)> failedLater)
{
    const auto fail = [problem](const QString &why) {
        if (problem)
            *problem = why;
        return false;
    };
    if (!isWebPage(url))
        return fail(QStringLiteral("not a web page address"));
    // Encoded, so that no character of the URL can be taken for shell or command syntax by a
    // browser wrapper script.
    const QString text = QString::fromUtf8(url.toEncoded());

    if (const QString browsers = environment.value(QStringLiteral("BROWSER")); !browsers.trimmed().isEmpty()) {
        for (const QString &entry : browsers.split(u':', Qt::SkipEmptyParts)) {
            const QStringList command = browserCommand(entry, text);
            if (!command.isEmpty() && startDetached(command, environment))
                return true;
        }
        return fail(QStringLiteral("no program of $BROWSER could be started"));
    }
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (opener.isEmpty())
        return fail(QStringLiteral("xdg-open is not installed and $BROWSER is not set"));
    const bool started = failedLater ? startWatched(opener, text, environment, std::move(failedLater))
                                     : startDetached({ opener, text }, environment);
    if (!started)
        return fail(QStringLiteral("xdg-open could not be started"));
    return true;
}

} // namespace lumack::platform
