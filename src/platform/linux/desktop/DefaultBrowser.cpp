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

} // namespace

bool openInDefaultBrowser(const QUrl &url, const QProcessEnvironment &environment, QString *problem)
{
    const auto fail = [problem](const QString &why) {
        if (problem)
            *problem = why;
        return false;
    };
    if (!url.isValid() || url.host().isEmpty() || (url.scheme() != u"https" && url.scheme() != u"http"))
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
    if (!startDetached({ opener, text }, environment))
        return fail(QStringLiteral("xdg-open could not be started"));
    return true;
}

} // namespace lumack::platform
