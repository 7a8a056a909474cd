// The tray icon on a real X server: its image, the popup it toggles, its menu and the update
// offer window. The X server has no tray, so the icon's geometry is unknown, as on a desktop
// without a status-notifier host.

#include "ui/TrayIcon.h"
#include "PanelRig.h"
#include "PanelTestHelpers.h"
#include "app/FeedDownloaderNetwork.h"
#include "shell/UpdaterController.h"
#include "support/LoopbackHttpServer.h"
#include "support/SpinUntil.h"
#include "ui/CheckForUpdatesAction.h"
#include "ui/LoginWindow.h"
#include "ui/Translations.h"
#include "ui/UpdateOfferWindow.h"

#include <QDesktopServices>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QTextDocument>

#include <gtest/gtest.h>

namespace lumack::ui {
namespace {

using namespace std::chrono_literals;

/// Receives the URLs the application hands to the desktop.
class UrlCatcher final : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> opened;
public Q_SLOTS:
    void open(const QUrl &url) { opened.append(url); }
};

int maxAlpha(const QIcon &icon)
{
    const QImage image = icon.pixmap(32, 32).toImage().convertToFormat(QImage::Format_ARGB32);
    int most = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            most = std::max(most, qAlpha(image.pixel(x, y)));
    return most;
}

TEST(PopupOriginTest, NextToTheIconAndInsideTheScreen)
{
    const QRect screen(0, 0, 1920, 1080);
    const QSize popup(260, 400);
    const struct
    {
        const char *label;
        QRect icon;
        QPoint origin;
    } cases[] = {
        { "top bar: centred under the icon", QRect(1000, 0, 24, 24), QPoint(1012 - 130, 24) },
        { "top-right corner: pushed inside", QRect(1890, 0, 24, 24), QPoint(1920 - 260, 24) },
        { "bottom panel: above the icon", QRect(800, 1050, 30, 30), QPoint(815 - 130, 1050 - 400) },
        { "bottom-left corner: pushed inside", QRect(0, 1050, 30, 30), QPoint(0, 650) },
        { "unknown geometry: centred", QRect(), QPoint(960 - 130, 540 - 200) },
    };
    for (const auto &c : cases) {
        const QPoint origin = popupOrigin(c.icon, popup, screen);
        EXPECT_EQ(origin, c.origin) << c.label << ": got " << origin.x() << "," << origin.y();
    }
    EXPECT_EQ(popupOrigin(QRect(2000, 0, 24, 24), popup, QRect(1920, 0, 1280, 1024)), QPoint(1920, 24))
        << "second screen";
}

class TrayIconTest : public ::testing::Test
{
protected:
    std::unique_ptr<shell::UpdaterController> makeUpdater(QUrl feed)
    {
        return std::make_unique<shell::UpdaterController>(
            shell::UpdaterController::Options { .feedUrl = std::move(feed),
                .currentShortVersion = QStringLiteral("1.4.0"),
                .currentVersion = QStringLiteral("140") },
            downloader);
    }

    test::PanelRig rig;
    app::FeedDownloaderNetwork downloader { rig.network };
};

TEST_F(TrayIconTest, IconIsDimmedWhileSignedOut)
{
    EXPECT_EQ(maxAlpha(trayIconImage(true)), 255);
    EXPECT_NEAR(maxAlpha(trayIconImage(false)), 153, 2);

    const auto updater = makeUpdater({});
    TrayIcon tray(rig.context(), *updater);
    EXPECT_NEAR(maxAlpha(tray.icon()), 153, 2);
    rig.signIn();
    EXPECT_EQ(maxAlpha(tray.icon()), 255);
    rig.auth->signOut();
    EXPECT_NEAR(maxAlpha(tray.icon()), 153, 2);
}

TEST_F(TrayIconTest, ClickTogglesThePanelPopup)
{
    const auto updater = makeUpdater({});
    TrayIcon tray(rig.context(), *updater);
    QWidget *popup = tray.popup();
    EXPECT_TRUE(popup->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(popup->windowType(), Qt::Popup);
    ASSERT_NE(popup->findChild<MenuPanel *>(), nullptr);
    EXPECT_FALSE(popup->isVisible());

    Q_EMIT tray.activated(QSystemTrayIcon::Context);
    EXPECT_FALSE(popup->isVisible()) << "only a left click opens the panel";

    Q_EMIT tray.activated(QSystemTrayIcon::Trigger);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(popup));
    EXPECT_EQ(popup->width(), MenuPanel::kWidth);
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_LE(std::abs(popup->geometry().center().x() - screen.center().x()), 1) << "centred without a geometry";
    EXPECT_TRUE(test::shows(popup, "login"));

    Q_EMIT tray.activated(QSystemTrayIcon::Trigger);
    EXPECT_FALSE(popup->isVisible());
    // A click on the icon right after the popup closed is the click that closed it.
    Q_EMIT tray.activated(QSystemTrayIcon::Trigger);
    EXPECT_FALSE(popup->isVisible());

    QTest::qWait(350);
    Q_EMIT tray.activated(QSystemTrayIcon::Trigger);
    EXPECT_TRUE(QTest::qWaitForWindowExposed(popup));
    popup->hide();
}

TEST_F(TrayIconTest, MenuChecksForUpdatesExactlyWhileTheUpdaterCanAndQuits)
{
    const auto withoutFeed = makeUpdater({});
    TrayIcon quiet(rig.context(), *withoutFeed);
    EXPECT_FALSE(quiet.checkForUpdatesAction()->isEnabled()) << "no feed, never a check";

    // A feed that accepts the connection and never answers: a check, once started, keeps running.
    QTcpServer silentFeed;
    ASSERT_TRUE(silentFeed.listen(QHostAddress::LocalHost));
    const auto updater
        = makeUpdater(QUrl(QStringLiteral("http://127.0.0.1:%1/appcast.xml").arg(silentFeed.serverPort())));
    TrayIcon tray(rig.context(), *updater);
    EXPECT_EQ(tray.checkForUpdatesAction()->isEnabled(), updater->canCheckForUpdates());
    if (updater->canCheckForUpdates())
        tray.checkForUpdatesAction()->trigger();
    test::spinUntil([] { return false; }, 50ms);
    EXPECT_FALSE(updater->canCheckForUpdates()) << "a check is running";
    EXPECT_FALSE(tray.checkForUpdatesAction()->isEnabled());

    EXPECT_EQ(tray.contextMenu()->actions().count(), 3) << "updates, separator, quit";
    tray.quitAction()->trigger();
    EXPECT_EQ(rig.quits, 1);

    const struct
    {
        const char *language;
        const char *updates;
        const char *quit;
    } cases[] = {
        { "ko", "업데이트 확인…", "Lumack 종료" },
        { "en", "Check for Updates…", "Quit Lumack" },
    };
    for (const auto &c : cases) {
        ASSERT_TRUE(installTranslations(QString::fromLatin1(c.language)));
        QCoreApplication::processEvents();
        EXPECT_EQ(tray.checkForUpdatesAction()->text().toStdString(), c.updates) << c.language;
        EXPECT_EQ(tray.quitAction()->text().toStdString(), c.quit) << c.language;
    }
    installTranslations(u"");
}

TEST_F(TrayIconTest, FoundReleaseOpensAWindowWhoseButtonOpensTheDownloadPage)
{
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "open");
    const auto updater = makeUpdater({});
    TrayIcon tray(rig.context(), *updater);

    Q_EMIT updater->checkFinished(std::nullopt, QStringLiteral("feed unreachable"));
    EXPECT_EQ(tray.offerWindow(), nullptr) << "a failed check offers nothing";

    const shell::UpdateOffer offer { .version = QStringLiteral("150"),
        .shortVersion = QStringLiteral("1.5.0"),
        .downloadUrl = QUrl(QStringLiteral("https://downloads.example.com/lumack-1.5.0.deb")),
        .releaseNotes = QStringLiteral("<p>Faster <b>sync</b></p>"),
        .releaseNotesUrl = {} };
    Q_EMIT updater->checkFinished(offer, {});
    UpdateOfferWindow *window = tray.offerWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
    EXPECT_EQ(test::textOf(window, "updateVersion"), "버전 1.5.0");
    EXPECT_EQ(test::child<QTextBrowser>(window, "updateNotes")->toPlainText().toStdString(), "Faster sync");
    EXPECT_EQ(window->findChild<QWidget *>(QStringLiteral("updateNotesLink")), nullptr);
    QTest::mouseClick(test::child<QAbstractButton>(window, "updateDownload"), Qt::LeftButton);
    ASSERT_EQ(catcher.opened.size(), 1);
    EXPECT_EQ(catcher.opened[0], offer.downloadUrl);

    // A later offer replaces the window; a download link that is no web page is not offered.
    shell::UpdateOffer local = offer;
    local.downloadUrl = QUrl(QStringLiteral("file:///usr/bin/sh"));
    Q_EMIT updater->checkFinished(local, {});
    ASSERT_NE(tray.offerWindow(), nullptr);
    EXPECT_NE(tray.offerWindow(), window);
    EXPECT_FALSE(test::child(tray.offerWindow(), "updateDownload")->isEnabled());
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
}

TEST_F(TrayIconTest, ReleaseNotesLoadNothingTheyNameAndOpenOnlySecureLinks)
{
    QTemporaryDir folder;
    const QString picture = folder.filePath(u"private.png"_qs);
    QImage pixels(8, 8, QImage::Format_ARGB32);
    pixels.fill(Qt::red);
    ASSERT_TRUE(pixels.save(picture));
    const QUrl pictureUrl = QUrl::fromLocalFile(picture);
    UrlCatcher catcher;
    for (const char *scheme : { "https", "http", "file" })
        QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &catcher, "open");
    const auto updater = makeUpdater({});
    TrayIcon tray(rig.context(), *updater);

    const shell::UpdateOffer offer { .version = QStringLiteral("150"),
        .shortVersion = QStringLiteral("1.5.0"),
        .downloadUrl = QUrl(QStringLiteral("https://downloads.example.com/lumack-1.5.0.deb")),
        .releaseNotes = QStringLiteral("<p>Notes</p><img src=\"%1\">").arg(pictureUrl.toString()),
        .releaseNotesUrl = {} };
    Q_EMIT updater->checkFinished(offer, {});
    ASSERT_NE(tray.offerWindow(), nullptr);
    EXPECT_TRUE(QTest::qWaitForWindowExposed(tray.offerWindow()));
    auto *notes = test::child<QTextBrowser>(tray.offerWindow(), "updateNotes");
    const QVariant loaded = notes->document()->resource(QTextDocument::ImageResource, pictureUrl);
    EXPECT_TRUE(loaded.value<QImage>().isNull() && loaded.toByteArray().isEmpty()) << "the notes read a local file";

    for (const char *link : { "http://example.com/notes", "file:///etc/passwd", "https://example.com/notes" })
        Q_EMIT notes->anchorClicked(QUrl(QString::fromLatin1(link)));
    EXPECT_EQ(catcher.opened, QList<QUrl> { QUrl(u"https://example.com/notes"_qs) });
    for (const char *scheme : { "https", "http", "file" })
        QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
}

/// A feed at 127.0.0.1 whose answer the test sets; the release it names is this build's or newer.
struct ServedFeed
{
    test::HttpResponse answer;
    test::LoopbackHttpServer server { [this](const test::HttpRequest &) { return test::HttpAction { answer }; },
        [] { return QByteArray("Fri, 18 Dec 2026 12:00:00 GMT"); } };

    static test::HttpResponse releasing(const QByteArray &version, const QByteArray &shortVersion)
    {
        return test::HttpResponse { 200, { { "Content-Type", "application/rss+xml" } },
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rss version=\"2.0\" "
            "xmlns:lumack=\"https://lumack.app/xml/updates\"><channel><title>Lumack</title>"
            "<item><title>Lumack "
                + shortVersion + "</title><lumack:version>" + version + "</lumack:version><lumack:shortVersion>"
                + shortVersion + "</lumack:shortVersion><enclosure url=\"https://lumack.app/download/lumack_"
                + shortVersion
                + "_amd64.deb\" length=\"1\" type=\"application/vnd.debian.binary-package\"/></item>"
                  "</channel></rss>\n" };
    }
    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/appcast.xml").arg(server.port())); }
};

TEST_F(TrayIconTest, ACheckTheUserStartsAnswersWhenItFindsNothingNewerOrFails)
{
    ServedFeed feed { ServedFeed::releasing("140", "1.4.0") };
    ASSERT_TRUE(feed.server.listen(0));
    const auto updater = makeUpdater(feed.url());
    TrayIcon tray(rig.context(), *updater);
    auto *trayCheck = qobject_cast<CheckForUpdatesAction *>(tray.checkForUpdatesAction());
    ASSERT_NE(trayCheck, nullptr);
    LoginWindow::AppearanceRecord appearance;
    LoginWindow window(rig.context(), appearance);
    window.offerUpdateChecks(*updater);
    auto *windowCheck = window.findChild<CheckForUpdatesAction *>();
    ASSERT_NE(windowCheck, nullptr);

    // The check at start finds nothing newer and says nothing.
    ASSERT_TRUE(test::spinUntil([&] { return updater->canCheckForUpdates(); }, 10s)) << "the first check never ended";
    test::spinUntil([] { return false; }, 50ms);
    EXPECT_EQ(trayCheck->resultWindow(), nullptr) << "a scheduled check answered";
    EXPECT_EQ(windowCheck->resultWindow(), nullptr) << "a scheduled check answered";

    const struct
    {
        const char *label;
        const char *language;
        CheckForUpdatesAction *action;
        test::HttpResponse answer;
        const char *text;
        const char *detail; ///< part of the informative text, or nullptr for none
    } cases[] = {
        { "tray, up to date", "", trayCheck, ServedFeed::releasing("140", "1.4.0"), "최신 버전을 사용하고 있어요.",
            nullptr },
        { "tray, up to date, English", "en", trayCheck, ServedFeed::releasing("130", "1.3.0"),
            "You're using the latest version.", nullptr },
        { "window, feed fails", "ko", windowCheck, test::HttpResponse { 503, {}, "down" },
            "업데이트를 확인하지 못했어요.", "HTTP 503" },
        { "window, feed fails, English", "en", windowCheck, test::HttpResponse { 503, {}, "down" },
            "Couldn't check for updates.", "HTTP 503" },
    };
    for (const auto &c : cases) {
        installTranslations(QString::fromLatin1(c.language));
        feed.answer = c.answer;
        CheckForUpdatesAction *other = c.action == trayCheck ? windowCheck : trayCheck;
        delete c.action->resultWindow();
        delete other->resultWindow();
        ASSERT_TRUE(c.action->isEnabled()) << c.label;
        c.action->trigger();
        ASSERT_TRUE(test::spinUntil([&] { return c.action->resultWindow() != nullptr; }, 10s))
            << c.label << ": no answer";
        QMessageBox *answer = c.action->resultWindow();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(answer)) << c.label;
        EXPECT_EQ(answer->text().toStdString(), c.text) << c.label;
        if (c.detail)
            EXPECT_TRUE(answer->informativeText().contains(QString::fromLatin1(c.detail)))
                << c.label << ": " << answer->informativeText().toStdString();
        else
            EXPECT_TRUE(answer->informativeText().isEmpty()) << c.label;
        EXPECT_EQ(other->resultWindow(), nullptr) << c.label << ": the other command answered too";
        EXPECT_EQ(tray.offerWindow(), nullptr) << c.label;
    }
    installTranslations(u"");

    // A release found on request is the offer window's to show; the answer window stays away.
    delete trayCheck->resultWindow();
    feed.answer = ServedFeed::releasing("150", "1.5.0");
    trayCheck->trigger();
    ASSERT_TRUE(test::spinUntil([&] { return tray.offerWindow() != nullptr; }, 10s));
    EXPECT_EQ(trayCheck->resultWindow(), nullptr);
}

} // namespace
} // namespace lumack::ui

#include "TrayIconTest.moc"
