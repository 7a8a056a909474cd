#include "platform/linux/desktop/WebSignInHostLinux.h"

#include "platform/FakeDesktopBus.h"
#include "platform/RegistrableProgram.h"
#include "shell/AppIdentity.h"
#include "signals/Logging.h"
#include "support/SpinUntil.h"
#include "support/TestFiles.h"

#include <QDBusPendingCallWatcher>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <unistd.h>

// The running instance and `lumack URL` meet on a private bus started by each test, with the real
// program launched by a stand-in browser, and the desktop entry written into temporary XDG folders.
namespace lumack::platform {
namespace {

/// The built program, where the desktop may register it (see `test::registrableProgram`).
QString lumack()
{
    return test::registrableProgram(QStringLiteral(LUMACK_BINARY));
}

using account::WebAuthFailure;
using namespace std::chrono_literals;

const QString kKakaoScheme = QStringLiteral("kakao3f71c0d9a6b25e84f0c3a9e17b64d52c");
/// The identifier the built program hands callbacks to.
const QString kApplicationId = QString::fromLatin1(shell::kBundleIdentifier);

UrlHandoffAddress urlHandoffAddress()
{
    return UrlHandoffAddress::forApplication(kApplicationId);
}

QString schemeHandlerDesktopFileId()
{
    return WebSignInHostLinux::desktopFileId(kApplicationId);
}
const QUrl kPage(QStringLiteral(
    "https://project.example/auth/v1/authorize?provider=google&redirect_to=ruvo-mac%3A%2F%2Foauth%2Fcallback"));

/// What one session reported through `finished`.
struct Ending
{
    int count = 0;
    std::optional<QUrl> callback;
    std::optional<WebAuthFailure> failure;
};

class WebSignInHostTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_home.isValid());
        ASSERT_FALSE(m_bus.address().isEmpty()) << m_bus.error().toStdString();
        // The launched programs (stand-in browser, `lumack URL`, the desktop tools) inherit these.
        qputenv("DBUS_SESSION_BUS_ADDRESS", m_bus.address().toUtf8());
        qputenv("XDG_CONFIG_HOME", path("config").toUtf8());
        qputenv("XDG_DATA_HOME", path("data").toUtf8());
        qputenv("XDG_DATA_DIRS", path("system").toUtf8());
        qputenv("LUMACK_DATA_DIR", path("lumack").toUtf8());
        for (const char *variable :
            { "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID", "BROWSER" })
            qunsetenv(variable);
        m_previousSink = logging::setSink([this](QtMsgType, const QString &line) { m_log << line; });
    }

    void TearDown() override
    {
        logging::setSink(m_previousSink);
        qunsetenv("BROWSER");
    }

    QString path(const char *name) const { return m_home.filePath(QString::fromLatin1(name)); }

    /// A host as the running program makes it, on the test's bus and XDG folders, heard by `uid`.
    std::unique_ptr<WebSignInHostLinux> makeHost(std::chrono::milliseconds timeout = 10min, uid_t uid = ::getuid())
    {
        WebSignInHost::Options o;
        o.applicationId = kApplicationId;
        o.displayName = QStringLiteral("Lumack");
        o.sessionTimeout = timeout;
        o.executable = lumack();
        o.schemes = { QStringLiteral("ruvo-mac"), kKakaoScheme };
        o.browserUnavailable = [this](const QUrl &page, const QString &problem) { m_unavailable << page << problem; };
        WebSignInHostLinux::Desktop desktop;
        desktop.bus = m_bus.connect(QStringLiteral("host%1").arg(++m_connections));
        desktop.places = XdgPlaces::fromEnvironment();
        desktop.allowedUid = uid;
        return std::make_unique<WebSignInHostLinux>(std::move(o), std::move(desktop));
    }

    /// Makes $BROWSER a script that records the page it is given, then runs `LAUNCHER CALLBACK`
    /// (a shell command line; the program by default) for each callback in turn, each after the
    /// previous ended, and records its exit status.
    void useBrowser(const QStringList &callbacks, const QString &launcher = u'\'' + lumack() + u'\'')
    {
        QString script = QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$1\" >> '%1'\n").arg(path("pages"));
        for (const QString &callback : callbacks)
            script += QStringLiteral("%1 '%2'; echo $? >> '%3'\n").arg(launcher, callback, path("statuses"));
        test::writeFile(path("browser.sh"), script.toUtf8());
        QFile::setPermissions(path("browser.sh"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("BROWSER", path("browser.sh").toUtf8());
    }

    QStringList fileLines(const char *name) const
    {
        return QString::fromUtf8(test::readFile(path(name))).split(u'\n', Qt::SkipEmptyParts);
    }

    /// Starts a session for `scheme` whose ending is counted in `ending`.
    std::unique_ptr<account::WebAuthSession> startSession(WebSignInHost &host, const QString &expected, Ending &ending)
    {
        auto session = host.sessions().create(kPage, QUrl(expected));
        QObject::connect(session.get(), &account::WebAuthSession::finished,
            [&ending](const std::optional<QUrl> &callback, const std::optional<WebAuthFailure> &failure) {
                ++ending.count;
                ending.callback = callback;
                ending.failure = failure;
            });
        EXPECT_TRUE(session->start());
        return session;
    }

    /// Runs `lumack ARGUMENT` while this process keeps answering the bus; its exit status.
    int runLumack(const QString &argument)
    {
        QProcess process;
        process.start(lumack(), { argument });
        test::spinUntil([&] { return process.state() == QProcess::NotRunning; }, 20s);
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

    bool logged(const QString &text) const
    {
        return std::any_of(m_log.begin(), m_log.end(), [&](const QString &line) { return line.contains(text); });
    }

    QTemporaryDir m_home;
    test::PrivateBus m_bus;
    int m_connections = 0;
    QStringList m_log;
    logging::Sink m_previousSink;
    /// What the hosts were told about browsers that could not be opened: page, reason, page, ….
    QVariantList m_unavailable;
};

TEST_F(WebSignInHostTest, CallbacksReachOnlyTheSessionInProgressForTheirExactCallback)
{
    const QString googleCallback = QStringLiteral("ruvo-mac://oauth/callback");
    const QString kakaoCallback = kKakaoScheme + QStringLiteral("://oauth");
    const QString google = googleCallback + QStringLiteral("?code=abc&state=s1");
    const QString kakao = kakaoCallback + QStringLiteral("?code=k1");
    const QString otherHost = QStringLiteral("ruvo-mac://evil.example.com/oauth/callback?code=abc");
    struct Case
    {
        const char *label;
        QString sessionCallback;
        QStringList callbacks;
        QStringList statuses;
        std::optional<QUrl> taken;
    };
    const Case cases[] = {
        { "the session's callback", googleCallback, { google }, { u"0"_qs }, QUrl(google) },
        { "the Kakao callback", kakaoCallback, { kakao }, { u"0"_qs }, QUrl(kakao) },
        { "scheme and host in other case", QStringLiteral("RUVO-MAC://OAUTH/callback"), { google }, { u"0"_qs },
            QUrl(google) },
        { "another scheme of ours", kakaoCallback, { google }, { u"1"_qs }, std::nullopt },
        { "another host", googleCallback, { otherHost }, { u"1"_qs }, std::nullopt },
        { "another path", googleCallback, { u"ruvo-mac://oauth/elsewhere?code=abc"_qs }, { u"1"_qs }, std::nullopt },
        { "a port", googleCallback, { u"ruvo-mac://oauth:8080/callback?code=abc"_qs }, { u"1"_qs }, std::nullopt },
        { "a stray callback leaves the sign-in waiting", googleCallback, { otherHost, google }, { u"1"_qs, u"0"_qs },
            QUrl(google) },
        { "repeated callback", googleCallback, { google, google }, { u"0"_qs, u"1"_qs }, QUrl(google) },
        { "only the state the flow sent", kakaoCallback + u"?state=s1"_qs,
            { kakao, kakao + u"&state=s0"_qs, kakao + u"&state=s1"_qs }, { u"1"_qs, u"1"_qs, u"0"_qs },
            QUrl(kakao + u"&state=s1"_qs) },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        QFile::remove(path("statuses"));
        QFile::remove(path("pages"));
        m_log.clear();
        const auto host = makeHost();
        ASSERT_TRUE(host->start());
        useBrowser(c.callbacks);
        Ending ending;
        const auto session = startSession(*host, c.sessionCallback, ending);

        ASSERT_TRUE(test::spinUntil([&] { return fileLines("statuses").size() == c.callbacks.size(); }, 30s))
            << test::readFile(path("statuses")).toStdString();
        EXPECT_EQ(fileLines("statuses"), c.statuses);
        EXPECT_EQ(fileLines("pages"), QStringList { QString::fromUtf8(kPage.toEncoded()) });
        if (c.taken) {
            EXPECT_EQ(ending.count, 1);
            EXPECT_EQ(ending.callback, c.taken);
            EXPECT_FALSE(ending.failure.has_value());
        } else {
            EXPECT_EQ(ending.count, 0);
        }
        const bool dropped = c.statuses.contains(QStringLiteral("1"));
        EXPECT_EQ(logged(QStringLiteral("dropped the callback ")), dropped) << m_log.join(u'\n').toStdString();
        // Codes and states never reach the log.
        EXPECT_FALSE(logged(QStringLiteral("code="))) << m_log.join(u'\n').toStdString();
    }
}

// The whole road a real browser takes: it hands the callback to xdg-open, which finds the entry
// the host registered and launches the program, which hands the URL over the bus.
TEST_F(WebSignInHostTest, ABrowserOpeningTheCallbackReachesTheSessionThroughTheRegisteredEntry)
{
    if (QStandardPaths::findExecutable(QStringLiteral("xdg-open")).isEmpty())
        GTEST_SKIP() << "xdg-open is not installed";
    const auto host = makeHost();
    ASSERT_TRUE(host->start());
    const QString callback = QStringLiteral("ruvo-mac://oauth/callback#id_token=t&state=s2");
    // xdg-open would hand a URL back to $BROWSER, which is this very script, and without a display
    // it looks no further than $BROWSER; the desktop session a browser runs in has one.
    useBrowser({ callback }, QStringLiteral("env -u BROWSER DISPLAY=:lumack-test xdg-open"));
    Ending ending;
    const auto session = startSession(*host, QStringLiteral("ruvo-mac://oauth/callback"), ending);
    ASSERT_TRUE(test::spinUntil([&] { return ending.count > 0; }, 30s)) << m_log.join(u'\n').toStdString();
    EXPECT_EQ(ending.count, 1);
    EXPECT_EQ(ending.callback, QUrl(callback));
    EXPECT_TRUE(test::spinUntil([&] { return fileLines("statuses") == QStringList { u"0"_qs }; }, 30s));
}

// A flow whose page is shown already waits on in a session without one: no page is opened again,
// and its callback still reaches it.
TEST_F(WebSignInHostTest, ASessionWithoutAPageOnlyWaitsForItsCallback)
{
    const auto host = makeHost();
    ASSERT_TRUE(host->start());
    useBrowser({});
    const QString callback = QStringLiteral("ruvo-mac://oauth/callback?code=second");
    Ending ending;
    auto session = host->sessions().create(QUrl(), QUrl(QStringLiteral("ruvo-mac://oauth/callback")));
    QObject::connect(session.get(), &account::WebAuthSession::finished,
        [&ending](const std::optional<QUrl> &taken, const std::optional<WebAuthFailure> &) {
            ++ending.count;
            ending.callback = taken;
        });
    ASSERT_TRUE(session->start());
    EXPECT_EQ(runLumack(callback), 0);
    EXPECT_EQ(ending.count, 1);
    EXPECT_EQ(ending.callback, QUrl(callback));
    EXPECT_FALSE(QFile::exists(path("pages"))) << "a page was opened";
}

TEST_F(WebSignInHostTest, CancelAndTimeoutEndTheSessionAsCancelledByTheUserOnce)
{
    const QString callback = QStringLiteral("ruvo-mac://oauth/callback?code=late");
    struct Case
    {
        const char *label;
        std::chrono::milliseconds timeout;
        bool cancel;
    };
    for (const Case &c : { Case { "cancel", 10min, true }, Case { "no callback in time", 300ms, false } }) {
        SCOPED_TRACE(c.label);
        const auto host = makeHost(c.timeout);
        ASSERT_TRUE(host->start());
        useBrowser({});
        Ending ending;
        const auto session = startSession(*host, QStringLiteral("ruvo-mac://oauth/callback"), ending);
        if (c.cancel)
            session->cancel();
        ASSERT_TRUE(test::spinUntil([&] { return ending.count > 0; }));
        ASSERT_TRUE(ending.failure.has_value());
        EXPECT_EQ(ending.failure->kind, WebAuthFailure::Kind::CancelledByUser);
        EXPECT_FALSE(ending.callback.has_value());

        session->cancel();
        EXPECT_EQ(runLumack(callback), 1) << "a callback after the end is not taken";
        EXPECT_EQ(ending.count, 1);
    }
}

TEST_F(WebSignInHostTest, APageThatCannotBeOpenedIsRefusedAtStart)
{
    struct Case
    {
        const char *label;
        QString browser;
        QUrl page;
    };
    useBrowser({});
    const QString script = path("browser.sh");
    const Case cases[] = {
        { "not a URL", script, QUrl(QStringLiteral("not a url")) },
        { "a local file", script, QUrl(QStringLiteral("file:///etc/passwd")) },
        { "a script URL", script, QUrl(QStringLiteral("javascript:alert(1)")) },
    };
    const auto host = makeHost();
    ASSERT_TRUE(host->start());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        qputenv("BROWSER", c.browser.toUtf8());
        auto session = host->sessions().create(c.page, QUrl(u"ruvo-mac://oauth/callback"_qs));
        int finished = 0;
        QObject::connect(session.get(), &account::WebAuthSession::finished, [&finished] { ++finished; });
        EXPECT_FALSE(session->start());
        session->cancel();
        QCoreApplication::processEvents();
        EXPECT_EQ(finished, 0);
    }
    QThread::msleep(200);
    EXPECT_FALSE(QFile::exists(path("pages"))) << "the browser saw a refused page";
}

TEST_F(WebSignInHostTest, ABrowserThatCannotBeOpenedIsToldWithThePageAndTheSessionWaitsForItsCallback)
{
    struct Case
    {
        const char *label;
        const char *browser; ///< $BROWSER; nullptr: unset
        const char *opener; ///< the xdg-open script on PATH; nullptr: none
        const char *problem;
    };
    const Case cases[] = {
        { "no program of $BROWSER starts", "/nonexistent/browser:/also/missing %s", nullptr,
            "no program of $BROWSER could be started" },
        { "xdg-open finds no browser", nullptr, "#!/bin/sh\nexit 3\n", "xdg-open exited with status 3" },
        { "xdg-open finds one", nullptr, "#!/bin/sh\nexit 0\n", nullptr },
        { "no xdg-open", nullptr, nullptr, "xdg-open is not installed and $BROWSER is not set" },
    };
    const QByteArray path = qgetenv("PATH");
    const auto host = makeHost();
    ASSERT_TRUE(host->start());
    int round = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        m_unavailable.clear();
        const QString bin = m_home.filePath(QStringLiteral("bin%1").arg(++round));
        QDir().mkpath(bin);
        if (c.opener) {
            test::writeFile(bin + u"/xdg-open"_qs, c.opener);
            QFile::setPermissions(bin + u"/xdg-open"_qs, QFile::ReadOwner | QFile::ExeOwner);
        }
        qputenv("PATH", bin.toUtf8());
        if (c.browser)
            qputenv("BROWSER", c.browser);
        else
            qunsetenv("BROWSER");
        Ending ending;
        const auto session = startSession(*host, QStringLiteral("ruvo-mac://oauth/callback"), ending);
        qputenv("PATH", path);
        if (c.problem) {
            ASSERT_TRUE(test::spinUntil([&] { return !m_unavailable.isEmpty(); }, 10s));
            ASSERT_EQ(m_unavailable.size(), 2);
            EXPECT_EQ(m_unavailable.at(0).toUrl(), kPage);
            EXPECT_EQ(m_unavailable.at(1).toString().toStdString(), c.problem);
            EXPECT_TRUE(logged(u"could not open a browser"_qs));
            EXPECT_TRUE(logged(QString::fromUtf8(kPage.toEncoded()))) << "the page to open by hand";
        } else {
            QThread::msleep(300);
            QCoreApplication::processEvents();
            EXPECT_TRUE(m_unavailable.isEmpty());
        }
        // The person opens the page by hand: its callback still reaches the session.
        EXPECT_EQ(runLumack(u"ruvo-mac://oauth/callback?code=by-hand"_qs), 0);
        ASSERT_TRUE(test::spinUntil([&] { return ending.count > 0; }));
        EXPECT_EQ(ending.callback, QUrl(u"ruvo-mac://oauth/callback?code=by-hand"_qs));
    }
}

TEST_F(WebSignInHostTest, ACallbackIsNotTakenFromAnotherUserNorWithoutARunningInstance)
{
    const QString callback = QStringLiteral("ruvo-mac://oauth/callback?code=x");
    EXPECT_EQ(runLumack(callback), 1) << "no instance";

    const auto host = makeHost(10min, ::getuid() + 1);
    ASSERT_TRUE(host->start());
    useBrowser({});
    Ending ending;
    const auto session = startSession(*host, QStringLiteral("ruvo-mac://oauth/callback"), ending);
    EXPECT_EQ(runLumack(callback), 1);
    EXPECT_EQ(ending.count, 0);
    EXPECT_TRUE(logged(QStringLiteral("does not run as this user")));

    EXPECT_FALSE(makeHost()->start()) << "the name is held by the first instance";
}

TEST_F(WebSignInHostTest, AnAccountChangeIsHeardOnlyFromTheSameUserAndAnsweredWhenItEnds)
{
    struct Case
    {
        const char *label;
        uid_t allowedUid;
        QString provider; ///< empty: sign out
        HandoffResult result;
        QString text;
        QStringList heard;
    };
    const Case cases[] = {
        { "a sign-in of the same user", ::getuid(), u"kakao"_qs, HandoffResult::Taken, u"owner@example.com"_qs,
            { u"SignIn kakao"_qs } },
        { "a sign-out of the same user", ::getuid(), {}, HandoffResult::Taken, u"owner@example.com"_qs,
            { u"SignOut "_qs } },
        { "another user", ::getuid() + 1, u"google"_qs, HandoffResult::Refused, u"not this user's instance"_qs, {} },
    };
    for (const Case &c : cases) {
        UrlHandoffServiceDBus service(
            m_bus.connect(QStringLiteral("service%1").arg(++m_connections)), urlHandoffAddress(),
            [](const QUrl &) { return false; }, c.allowedUid);
        QStringList heard;
        service.setAccountHandler(
            [&heard](const QString &method, const QString &provider, UrlHandoffServiceDBus::Reply reply) {
                heard << method + u' ' + provider;
                // Answered later, as a flow that waits for the user is, and only the first answer counts.
                QTimer::singleShot(200ms, [reply] {
                    reply(true, u"owner@example.com"_qs);
                    reply(false, u"again"_qs);
                });
            });
        ASSERT_TRUE(service.listen()) << c.label;
        const QDBusConnection caller = m_bus.connect(QStringLiteral("caller%1").arg(++m_connections));
        QDBusPendingCallWatcher call(startAccountChange(caller, urlHandoffAddress(), c.provider, 10000));
        ASSERT_TRUE(test::spinUntil([&] { return call.isFinished(); }, 15s)) << c.label;
        QString text;
        const auto answer = std::optional(std::pair { accountChangeResult(call, &text), text });
        ASSERT_TRUE(answer) << c.label;
        EXPECT_EQ(answer->first, c.result) << c.label;
        EXPECT_EQ(answer->second, c.text) << c.label;
        EXPECT_EQ(heard, c.heard) << c.label;
    }
}

class SchemeHandlerEntryTest : public WebSignInHostTest
{
protected:
    QString userEntry() const { return path("data") + QStringLiteral("/applications/") + schemeHandlerDesktopFileId(); }

    QString defaultHandler(const QString &scheme)
    {
        QProcess query;
        query.start(QStringLiteral("xdg-mime"),
            { QStringLiteral("query"), QStringLiteral("default"), QStringLiteral("x-scheme-handler/") + scheme });
        query.waitForFinished(10000);
        return QString::fromUtf8(query.readAllStandardOutput()).trimmed();
    }

    SchemeHandlerEntry entry() const
    {
        return { schemeHandlerDesktopFileId(), QStringLiteral("Lumack"), lumack(),
            { QStringLiteral("ruvo-mac"), kKakaoScheme } };
    }
};

TEST_F(SchemeHandlerEntryTest, TheEntryIsWrittenAndRegisteredForBothSchemesOnce)
{
    if (QStandardPaths::findExecutable(QStringLiteral("xdg-mime")).isEmpty()
        || QStandardPaths::findExecutable(QStringLiteral("update-desktop-database")).isEmpty())
        GTEST_SKIP() << "the desktop tools are not installed";
    const XdgPlaces places = XdgPlaces::fromEnvironment();
    EXPECT_EQ(ensureSchemeHandler(entry(), places), SchemeHandlerOutcome::Registered);

    const QByteArray text = test::readFile(userEntry());
    EXPECT_TRUE(text.contains((QStringLiteral("Exec=") + lumack() + QStringLiteral(" %u\n")).toUtf8()))
        << text.toStdString();
    EXPECT_TRUE(text.contains("MimeType=x-scheme-handler/ruvo-mac;x-scheme-handler/" + kKakaoScheme.toUtf8() + ";\n"))
        << text.toStdString();
    EXPECT_TRUE(test::readFile(path("data") + QStringLiteral("/applications/mimeinfo.cache"))
                    .contains("x-scheme-handler/ruvo-mac=" + schemeHandlerDesktopFileId().toUtf8()));
    for (const QString &scheme : { QStringLiteral("ruvo-mac"), kKakaoScheme })
        EXPECT_EQ(defaultHandler(scheme), schemeHandlerDesktopFileId()) << scheme.toStdString();

    const QDateTime written = QFileInfo(userEntry()).lastModified();
    EXPECT_EQ(ensureSchemeHandler(entry(), places), SchemeHandlerOutcome::Unchanged);
    EXPECT_EQ(QFileInfo(userEntry()).lastModified(), written);

    // Another program took one scheme over: the next start claims it back.
    test::writeFile(path("data") + QStringLiteral("/applications/other.desktop"),
        "[Desktop Entry]\nType=Application\nName=Other\nExec=/bin/true %u\nMimeType=x-scheme-handler/ruvo-mac;\n");
    QProcess::execute(QStringLiteral("xdg-mime"),
        { QStringLiteral("default"), QStringLiteral("other.desktop"), QStringLiteral("x-scheme-handler/ruvo-mac") });
    ASSERT_EQ(defaultHandler(QStringLiteral("ruvo-mac")), QStringLiteral("other.desktop"));
    EXPECT_EQ(ensureSchemeHandler(entry(), places), SchemeHandlerOutcome::Registered);
    EXPECT_EQ(defaultHandler(QStringLiteral("ruvo-mac")), schemeHandlerDesktopFileId());
}

TEST_F(SchemeHandlerEntryTest, APackagedEntryOrTheUsersOwnIsLeftInPlace)
{
    const XdgPlaces places = XdgPlaces::fromEnvironment();
    test::writeFile(userEntry(), entry().text());
    test::writeFile(path("system") + QStringLiteral("/applications/") + schemeHandlerDesktopFileId(),
        "[Desktop Entry]\nType=Application\nName=Lumack\nExec=/usr/bin/lumack %u\n"
        "MimeType=x-scheme-handler/ruvo-mac;x-scheme-handler/"
            + kKakaoScheme.toUtf8() + ";\n");
    EXPECT_EQ(ensureSchemeHandler(entry(), places), SchemeHandlerOutcome::ProvidedBySystem);
    EXPECT_FALSE(QFile::exists(userEntry())) << "the earlier generated entry would hide the package's";

    QDir(path("system")).removeRecursively();
    const QByteArray own = "[Desktop Entry]\nType=Application\nName=Mine\nExec=/home/me/lumack %u\n";
    test::writeFile(userEntry(), own);
    QString problem;
    EXPECT_EQ(ensureSchemeHandler(entry(), places, &problem), SchemeHandlerOutcome::Failed);
    EXPECT_EQ(test::readFile(userEntry()), own);
    EXPECT_TRUE(problem.contains(QStringLiteral("not written by this application"))) << problem.toStdString();
}

// A scheme goes into the entry's MimeType list and the desktop's handler list as it is: anything
// but a URL scheme could add types (another program's links) or lines, so nothing is written.
TEST_F(SchemeHandlerEntryTest, ATextThatIsNoURLSchemeRegistersNothing)
{
    const XdgPlaces places = XdgPlaces::fromEnvironment();
    for (const QString &scheme :
        { u"kakao1;x-scheme-handler/http;"_qs, u"kakao1\nExec=/bin/sh"_qs, u"1kakao"_qs, u"Kakao"_qs, QString() }) {
        SchemeHandlerEntry unsafe = entry();
        unsafe.schemes = { QStringLiteral("ruvo-mac"), scheme };
        QString problem;
        EXPECT_EQ(ensureSchemeHandler(unsafe, places, &problem), SchemeHandlerOutcome::Failed) << scheme.toStdString();
        EXPECT_TRUE(problem.contains(QStringLiteral("is not a URL scheme"))) << problem.toStdString();
        EXPECT_FALSE(QFile::exists(userEntry())) << scheme.toStdString();
        EXPECT_FALSE(QFile::exists(path("config") + QStringLiteral("/mimeapps.list"))) << scheme.toStdString();
    }
}

TEST(SchemeHandlerEntryText, ExecQuotesAProgramPathThatNeedsIt)
{
    struct Case
    {
        const char *executable;
        const char *exec;
    };
    const Case cases[] = {
        { "/usr/bin/lumack", "Exec=/usr/bin/lumack %u\n" },
        { "/opt/My Apps/lumack", "Exec=\"/opt/My Apps/lumack\" %u\n" },
        { "/opt/100%/lumack", "Exec=/opt/100%%/lumack %u\n" },
        { "/opt/a$b \"c\"/lumack", "Exec=\"/opt/a\\\\$b \\\\\"c\\\\\"/lumack\" %u\n" },
    };
    for (const Case &c : cases) {
        const SchemeHandlerEntry entry { QStringLiteral("x.desktop"), QStringLiteral("X"),
            QString::fromUtf8(c.executable), { QStringLiteral("ruvo-mac") } };
        EXPECT_TRUE(entry.text().contains(c.exec)) << c.executable << "\n" << entry.text().toStdString();
    }
}

} // namespace
} // namespace lumack::platform
