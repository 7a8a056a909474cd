// The tray application composed as the program composes it, in this process on the private X server:
// the loopback stand-in of the hosted backend, the real platform services, the real autostart folder
// (a temporary one) and a browser that follows the sign-in page and hands the callback back.

#include "ui/TrayApplication.h"
#include "PageFollower.h"
#include "PanelTestHelpers.h"
#include "account/AuthCoordinator.h"
#include "app/DataDirectory.h"
#include "app/WebSignIn.h"
#include "platform/FakeDesktopBus.h"
#include "platform/linux/desktop/WebSignInHostLinux.h"
#include "signals/ActivitySignalEngine.h"
#include "signals/Logging.h"
#include "signals/OpenSessionJournal.h"
#include "signals/Tasks.h"
#include "support/FakeSupabase.h"
#include "support/SpinUntil.h"
#include "ui/CheckForUpdatesAction.h"
#include "ui/LoginWindow.h"
#include "ui/TodayWindow.h"
#include "ui/TrayIcon.h"

#include <QAction>
#include <QCoreApplication>
#include <QFile>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace lumack::ui {
namespace {

using namespace std::chrono_literals;

const QUuid kUser = QUuid::fromString(u"5F1C0000-0000-4000-8000-0000000000C3");
const QString kEmail = QStringLiteral("lee@example.com");
const QString kApplicationId = QStringLiteral("test.lumack.tray");

class TrayApplicationTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_home.isValid());
        ASSERT_FALSE(m_bus.address().isEmpty()) << m_bus.error().toStdString();
        m_savedNames = { QCoreApplication::organizationName(), QCoreApplication::applicationName() };
        QCoreApplication::setOrganizationName(u"Lumack"_qs);
        QCoreApplication::setApplicationName(u"lumack"_qs);
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_home.filePath(u"config"_qs));
        qputenv("XDG_CONFIG_HOME", m_home.filePath(u"xdg-config"_qs).toUtf8());
        qputenv("XDG_DATA_HOME", m_home.filePath(u"xdg-data"_qs).toUtf8());
        ASSERT_TRUE(m_supabase.listen());
        m_supabase.auth().setAuthUser(kUser, kEmail);
    }

    void TearDown() override
    {
        QCoreApplication::setOrganizationName(m_savedNames.first);
        QCoreApplication::setApplicationName(m_savedNames.second);
    }

    std::unique_ptr<TrayApplication> compose()
    {
        const backend::BackendConfig config { m_supabase.url().toString(), backend::BackendConfig::Source::Environment,
            m_supabase.anonKey(), backend::BackendConfig::Source::Environment };
        app::AppEnvironment::Options environment { app::RecorderEnvironment::Options {
                                                       app::DataDirectory::resolve(m_home.filePath(u"data"_qs)), config,
                                                       { {}, false } },
            platform::makeLoginItems(kApplicationId, u"Lumack"_qs, u"/usr/bin/lumack"_qs), {} };
        platform::WebSignInHost::Options webSignIn = app::webSignInOptions(QSettings());
        webSignIn.executable = u"/usr/bin/lumack"_qs;
        // The browser: follows the page on the loopback stand-ins and brings the callback back.
        webSignIn.opener = [this](const QUrl &page, QString *) {
            tasks::startDetached(browse(page), lcApp(), "TrayApplicationTest");
            return true;
        };
        platform::WebSignInHostLinux::Desktop desktop;
        desktop.bus = m_bus.connect(u"tray"_qs);
        auto host = std::make_unique<platform::WebSignInHostLinux>(std::move(webSignIn), std::move(desktop));
        m_webSignIn = host.get();
        environment.webSignIn = std::move(host);
        return std::make_unique<TrayApplication>(
            TrayApplication::Options { std::move(environment), kApplicationId, u"test.lumack.sibling"_qs });
    }

    QCoro::Task<void> browse(QUrl page)
    {
        const test::FollowedPage followed = co_await test::followPage(m_network, page, {});
        if (followed.callback && m_application)
            m_webSignIn->sessions().deliver(*followed.callback);
    }

    /// Moves the pointer on the private X server, as a person using the computer does.
    static void usePointer(int step)
    {
        QProcess::execute(u"xdotool"_qs, { u"mousemove"_qs, QString::number(100 + step % 40), u"100"_qs });
    }

    QTemporaryDir m_home;
    std::pair<QString, QString> m_savedNames;
    test::PrivateBus m_bus;
    test::FakeSupabase m_supabase;
    QNetworkAccessManager m_network;
    std::unique_ptr<TrayApplication> m_application;
    /// The application's web sign-in host, owned by its environment.
    platform::WebSignInHostLinux *m_webSignIn = nullptr;
};

// A new user on a desktop: signs in from the panel, is recorded, answers the launch-at-login prompt,
// and quits from the panel with the open session closed.
TEST_F(TrayApplicationTest, ANewUserSignsInFromThePanelAnswersThePromptAndQuits)
{
    m_application = compose();
    m_application->start();
    const QWidget *panel = m_application->tray().popup()->findChild<MenuPanel *>();
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(m_application->loginWindow().isVisible()) << "the login window opens at launch";
    // Without a feed no check may start: the window's command says so.
    const auto *check = m_application->loginWindow().findChild<CheckForUpdatesAction *>();
    ASSERT_NE(check, nullptr);
    EXPECT_TRUE(m_application->loginWindow().actions().contains(check));
    EXPECT_FALSE(check->isEnabled());
    // Today's picture, from the window as from the tray menu, in one window of the application.
    auto *today = m_application->loginWindow().findChild<QAction *>(u"todayAction"_qs);
    ASSERT_NE(today, nullptr);
    ASSERT_NE(m_application->tray().todayAction(), nullptr);
    today->trigger();
    ASSERT_NE(m_application->todayWindow(), nullptr);
    EXPECT_TRUE(m_application->todayWindow()->isVisible());
    m_application->todayWindow()->hide();
    m_application->tray().todayAction()->trigger();
    EXPECT_TRUE(m_application->todayWindow()->isVisible());
    m_application->todayWindow()->hide();
    ASSERT_TRUE(test::spinUntil([&] { return m_application->environment().auth().hasRestored(); }, 5s));
    EXPECT_TRUE(test::shows(panel, "login"));

    test::child<QAbstractButton>(panel, "googleButton")->click();
    ASSERT_TRUE(test::spinUntil([&] { return m_application->environment().recorder().engine().isActive(); }, 15s))
        << "no recording after the sign-in";
    EXPECT_TRUE(test::shows(panel, "statusLine"));
    EXPECT_EQ(test::child<ElidedLabel>(panel, "email")->fullText(), kEmail);
    EXPECT_TRUE(m_application->loginWindow().isVisible()) << "set-up is not complete before the prompt is answered";

    // Someone uses the computer until a usage session is open.
    int step = 0;
    signals::ActivitySignalEngine &engine = m_application->environment().recorder().engine();
    ASSERT_TRUE(test::spinUntil(
        [&] {
            usePointer(++step);
            return engine.usageState().openSession.has_value();
        },
        60s));
    m_application->tray().togglePanel();
    EXPECT_TRUE(QString::fromStdString(test::textOf(panel, "statusText")).endsWith(u"째 PC 사용 중"))
        << test::textOf(panel, "statusText");

    const QString autostartEntry = m_home.filePath(u"xdg-config/autostart/"_qs) + kApplicationId + u".desktop"_qs;
    EXPECT_FALSE(QFile::exists(autostartEntry));
    test::child<QAbstractButton>(panel, "acceptButton")->click();
    EXPECT_TRUE(QFile::exists(autostartEntry)) << "no autostart entry after \"자동 실행\"";
    EXPECT_TRUE(test::spinUntil([&] { return !test::shows(panel, "launchAtLoginPrompt"); }, 2s));
    // This desktop shows no tray icons: the window is the way to the panel and stays.
    test::spinUntil([] { return false; }, 300ms);
    EXPECT_TRUE(m_application->loginWindow().isVisible()) << "the window closed itself on a desktop without a tray";
    EXPECT_TRUE(test::shows(&m_application->loginWindow(), "noTrayCaption"));

    const QUuid session = engine.usageState().openSession->clientId;
    test::child<QAbstractButton>(panel, "quitButton")->click();
    EXPECT_TRUE(test::spinUntil([&] { return m_application->environment().recorder().isStopping(); }, 2s));
    EXPECT_TRUE(test::spinUntil(
        [&] {
            for (const QJsonValue &row : m_supabase.rows(u"computer_sessions"_qs))
                if (QUuid::fromString(row.toObject().value(u"client_id").toString()) == session)
                    return !row.toObject().value(u"is_active").toBool();
            return false;
        },
        10s))
        << "the open session was not closed at the quit";
    const auto journal
        = signals::OpenSessionJournal(app::DataDirectory::resolve(m_home.filePath(u"data"_qs)).journalFile()).read();
    ASSERT_TRUE(journal);
    EXPECT_FALSE(journal->openSession);
    // The quit has ended before the application goes, as it does before the process ends.
    EXPECT_TRUE(test::spinUntil([&] { return m_application->environment().hasQuit(); }, 10s));
    m_application.reset();
}

} // namespace
} // namespace lumack::ui
