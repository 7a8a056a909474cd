// The browser of the end-to-end sign-in tests, given to the program as $BROWSER: it follows the
// sign-in page on the loopback stand-ins as a person's browser would (redirects, Apple's form post)
// and hands the callback URL on as the desktop does: it asks xdg-mime for the default handler of the
// callback's scheme and runs that desktop entry's Exec line. (xdg-open is not used: without a desktop
// environment it takes a URL whose scheme has digits, as Kakao's does, for a file name.) It never
// opens a URL that is not plain http, so a callback handed back to $BROWSER ends here instead of
// going round in circles.
//
// Each page it is given is appended to the file named by $SCRIPTED_BROWSER_LOG, when set. With
// $SCRIPTED_BROWSER_STAYS set it only records the page and waits, as a page nobody answers does.

#include "PageFollower.h"
#include "platform/linux/desktop/DesktopEntryIndex.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QFile>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QThread>

#include <cstdio>

namespace {

/// Runs the default handler of `callback`'s scheme with it; its exit status, 1 when there is none.
int launchHandler(const QUrl &callback)
{
    QProcess query;
    query.start(QStringLiteral("xdg-mime"),
        { QStringLiteral("query"), QStringLiteral("default"),
            QStringLiteral("x-scheme-handler/") + callback.scheme() });
    query.waitForFinished();
    const QString entryId = QString::fromUtf8(query.readAllStandardOutput()).trimmed();
    for (const QString &folder : lumack::platform::DesktopEntryIndex::xdgApplicationDirs()) {
        QFile entry(folder + u'/' + entryId);
        if (entryId.isEmpty() || !entry.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &line : entry.readAll().split('\n')) {
            if (!line.startsWith("Exec="))
                continue;
            QStringList arguments;
            for (const QString &argument : QProcess::splitCommand(QString::fromUtf8(line.sliced(5)))) {
                if (argument == u"%u" || argument == u"%U")
                    arguments << QString::fromUtf8(callback.toEncoded());
                else if (!(argument.size() == 2 && argument.startsWith(u'%')))
                    arguments << argument;
            }
            return QProcess::execute(arguments.takeFirst(), arguments);
        }
    }
    std::fprintf(stderr, "scripted_browser: no application handles %s\n", qPrintable(callback.scheme()));
    return 1;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: scripted_browser URL\n");
        return 2;
    }
    const QUrl page(QString::fromLocal8Bit(argv[1]), QUrl::StrictMode);
    if (const QByteArray log = qgetenv("SCRIPTED_BROWSER_LOG"); !log.isEmpty()) {
        QFile file(QString::fromLocal8Bit(log));
        if (file.open(QIODevice::Append))
            file.write(page.toEncoded() + '\n');
    }
    if (page.scheme() != u"http") {
        std::fprintf(stderr, "scripted_browser: cannot open %s\n", argv[1]);
        return 1;
    }
    if (qEnvironmentVariableIsSet("SCRIPTED_BROWSER_STAYS")) {
        QThread::sleep(600);
        return 0;
    }
    QNetworkAccessManager network;
    const lumack::test::FollowedPage followed = QCoro::waitFor(lumack::test::followPage(network, page, {}));
    if (!followed.callback) {
        std::fprintf(stderr, "scripted_browser: the page stayed: %s\n", followed.shownPage.constData());
        return 1;
    }
    return launchHandler(*followed.callback);
}
