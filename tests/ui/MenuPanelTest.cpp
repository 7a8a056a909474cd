// The panel on a real X server, over a real auth coordinator (loopback project and browser), the
// background coordinator and the activity engine: what it shows in each state and what its
// controls call.

#include "ui/MenuPanel.h"
#include "PanelRig.h"
#include "PanelTestHelpers.h"
#include "support/SpinUntil.h"
#include "ui/PanelButton.h"
#include "ui/Translations.h"

#include <QTest>

#include <gtest/gtest.h>

namespace lumack::ui {
namespace {

using namespace std::chrono_literals;
using test::child;
using test::shows;
using test::textColorOf;
using test::textOf;

const Palette kDark = Palette::dark();

class MenuPanelTest : public ::testing::Test
{
protected:
    std::unique_ptr<MenuPanel> makePanel(std::chrono::milliseconds statusInterval = 15s)
    {
        PanelContext context = rig.context();
        context.statusRefreshInterval = statusInterval;
        auto panel = std::make_unique<MenuPanel>(context);
        panel->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
        return panel;
    }

    void click(const QWidget *panel, const char *name)
    {
        auto *button = child<QAbstractButton>(panel, name);
        ASSERT_TRUE(button);
        QTest::mouseClick(button, Qt::LeftButton);
    }

    test::PanelRig rig;
};

TEST_F(MenuPanelTest, SignedOutShowsTheLoginSectionOnTheDarkPalette)
{
    const auto panel = makePanel();
    EXPECT_EQ(panel->width(), 260);
    EXPECT_EQ(panel->palette().color(QPalette::Window), kDark.panelBackground);
    for (const char *name : { "wordmark", "login", "loginHeader", "loginInfoButton", "appleButton", "googleButton",
             "kakaoButton", "divider", "quitButton" })
        EXPECT_TRUE(shows(panel.get(), name)) << name;
    for (const char *name :
        { "statusLine", "launchAtLoginPrompt", "account", "loginInfo", "cancelSignInButton", "signInError" })
        EXPECT_FALSE(shows(panel.get(), name)) << name;
    EXPECT_FALSE(child<QLabel>(panel.get(), "wordmark")->pixmap().isNull());

    EXPECT_EQ(textOf(panel.get(), "loginHeader"), "로그인이 필요해요");
    EXPECT_EQ(textColorOf(panel.get(), "loginHeader"), kDark.secondaryText);
    EXPECT_EQ(textOf(panel.get(), "quitButton"), "Lumack 종료");
    EXPECT_EQ(child<PanelButton>(panel.get(), "quitButton")->labelColor(), kDark.tertiaryText);
    EXPECT_EQ(child(panel.get(), "divider")->palette().color(QPalette::Window), kDark.divider);

    const struct
    {
        const char *name;
        const char *text;
        PanelButton::Look look;
        QColor label;
        QColor background;
    } buttons[] = {
        { "appleButton", "Apple로 로그인", PanelButton::Look::Apple, fixed::black(), fixed::white() },
        { "googleButton", "Google로 로그인", PanelButton::Look::Google, kDark.primaryText, kDark.surface },
        { "kakaoButton", "카카오로 로그인", PanelButton::Look::Kakao, fixed::kakaoLabel(), fixed::kakaoYellow() },
    };
    for (const auto &b : buttons) {
        const auto *button = child<PanelButton>(panel.get(), b.name);
        ASSERT_TRUE(button) << b.name;
        EXPECT_EQ(button->text().toStdString(), b.text);
        EXPECT_EQ(button->look(), b.look) << b.name;
        EXPECT_EQ(button->labelColor(), b.label) << b.name;
        EXPECT_EQ(button->backgroundColor(), b.background) << b.name;
        EXPECT_TRUE(button->isEnabled()) << b.name;
        // Full width: the button spans the panel's content (260 less 16 on each side).
        EXPECT_EQ(button->width(), 260 - 2 * 16) << b.name;
    }

    click(panel.get(), "quitButton");
    EXPECT_EQ(rig.quits, 1);
}

TEST_F(MenuPanelTest, InfoButtonTogglesTheExplanation)
{
    const auto panel = makePanel();
    click(panel.get(), "loginInfoButton");
    EXPECT_TRUE(panel->showsLoginInfo());
    ASSERT_TRUE(shows(panel.get(), "loginInfo"));
    EXPECT_EQ(textOf(panel.get(), "loginInfo"), "루맥에 맥북 활동시간을 로깅해요. 루맥 계정으로 로그인해주세요.");
    EXPECT_EQ(textColorOf(panel.get(), "loginInfo"), kDark.tertiaryText);
    click(panel.get(), "loginInfoButton");
    EXPECT_FALSE(shows(panel.get(), "loginInfo"));
}

TEST_F(MenuPanelTest, SignInInFlightDisablesTheButtonsAndOffersCancel)
{
    rig.browser.behaviour = test::LoopbackBrowser::Behaviour::Stays;
    const auto panel = makePanel();
    click(panel.get(), "appleButton");
    ASSERT_TRUE(rig.auth->isWorking());
    ASSERT_TRUE(test::spinUntil([&] { return rig.browser.showing == 1; }));

    for (const char *name : { "appleButton", "googleButton", "kakaoButton" })
        EXPECT_FALSE(child(panel.get(), name)->isEnabled()) << name;
    EXPECT_TRUE(child(panel.get(), "loginInfoButton")->isEnabled());
    click(panel.get(), "loginInfoButton");
    EXPECT_TRUE(shows(panel.get(), "loginInfo")) << "the explanation still toggles while signing in";

    ASSERT_TRUE(shows(panel.get(), "cancelSignInButton"));
    EXPECT_EQ(textOf(panel.get(), "cancelSignInButton"), "로그인 취소");
    click(panel.get(), "cancelSignInButton");
    EXPECT_EQ(rig.cancels, 1);

    // The flow ends (here through the sign-out, which cancels the page): the buttons come back.
    rig.auth->signOut();
    ASSERT_TRUE(test::spinUntil([&] { return !rig.auth->isWorking(); }));
    for (const char *name : { "appleButton", "googleButton", "kakaoButton" })
        EXPECT_TRUE(child(panel.get(), name)->isEnabled()) << name;
    EXPECT_FALSE(shows(panel.get(), "cancelSignInButton"));
    EXPECT_FALSE(shows(panel.get(), "signInError")) << "a cancel is silent";
}

TEST_F(MenuPanelTest, EachSignInButtonStartsItsFlow)
{
    rig.browser.behaviour = test::LoopbackBrowser::Behaviour::Stays;
    const struct
    {
        const char *button;
        const char *path; ///< of the page the browser is sent to
    } cases[] = {
        { "appleButton", "/auth/authorize" },
        { "googleButton", "/auth/v1/authorize" },
        { "kakaoButton", "/oauth/authorize" },
    };
    const auto panel = makePanel();
    for (const auto &c : cases) {
        rig.browser.created.clear();
        click(panel.get(), c.button);
        ASSERT_TRUE(test::spinUntil([&] { return rig.browser.created.size() == 1; })) << c.button;
        EXPECT_EQ(rig.browser.created[0].first.path().toStdString(), c.path) << c.button;
        rig.auth->signOut();
        ASSERT_TRUE(test::spinUntil([&] { return !rig.auth->isWorking(); })) << c.button;
    }
}

TEST_F(MenuPanelTest, CompletedSignInReplacesTheLoginSectionAndAFailureShowsItsMessage)
{
    const auto panel = makePanel();
    rig.browser.behaviour = test::LoopbackBrowser::Behaviour::Fails;
    rig.browser.failureText = QStringLiteral("No browser is installed");
    click(panel.get(), "googleButton");
    ASSERT_TRUE(test::spinUntil([&] { return rig.auth->lastError().has_value(); }));
    ASSERT_TRUE(shows(panel.get(), "signInError"));
    EXPECT_EQ(textOf(panel.get(), "signInError"), "로그인에 문제가 생겼어요. 잠시 뒤 다시 시도해주세요.");
    EXPECT_EQ(textColorOf(panel.get(), "signInError"), kDark.error);

    rig.browser.behaviour = test::LoopbackBrowser::Behaviour::Follow;
    click(panel.get(), "googleButton");
    ASSERT_TRUE(test::spinUntil([&] { return rig.auth->isAuthenticated(); }));
    EXPECT_FALSE(shows(panel.get(), "login"));
    for (const char *name : { "statusLine", "launchAtLoginPrompt", "account" })
        EXPECT_TRUE(shows(panel.get(), name)) << name;
}

TEST_F(MenuPanelTest, AccountBlockShowsTheAddressAndSignsOut)
{
    const QString longAddress = QStringLiteral("a.very.long.mailbox.name.for.testing@subdomain.example.com");
    const struct
    {
        const char *label;
        QString email; ///< empty: the user has none
    } cases[]
        = { { "short address", test::PanelRig::kEmail }, { "long address", longAddress }, { "no address", QString() } };
    for (const auto &c : cases) {
        rig.signIn(c.email);
        const auto panel = makePanel();
        EXPECT_EQ(textOf(panel.get(), "accountCaption"), "로그인됨") << c.label;
        EXPECT_EQ(textColorOf(panel.get(), "accountCaption"), kDark.tertiaryText) << c.label;
        EXPECT_EQ(textOf(panel.get(), "signOutButton"), "로그아웃") << c.label;
        const auto *email = child<ElidedLabel>(panel.get(), "email");
        ASSERT_TRUE(email);
        EXPECT_EQ(email->isVisibleTo(panel.get()), !c.email.isEmpty()) << c.label;
        if (!c.email.isEmpty()) {
            EXPECT_EQ(email->fullText(), c.email) << c.label;
            EXPECT_EQ(email->toolTip(), c.email) << c.label;
            EXPECT_TRUE(email->textInteractionFlags() & Qt::TextSelectableByMouse) << c.label;
            EXPECT_EQ(textColorOf(panel.get(), "email"), kDark.primaryText) << c.label;
            EXPECT_LE(email->fontMetrics().horizontalAdvance(email->text()), email->width()) << c.label;
        }
        if (c.email == longAddress) {
            // Elided in the middle: both ends of the address stay readable.
            EXPECT_TRUE(email->text().contains(QChar(0x2026))) << email->text().toStdString();
            EXPECT_TRUE(email->text().startsWith(u"a.very")) << email->text().toStdString();
            EXPECT_TRUE(email->text().endsWith(u"example.com")) << email->text().toStdString();
        }
        click(panel.get(), "signOutButton");
        EXPECT_FALSE(rig.auth->isAuthenticated()) << c.label;
        EXPECT_TRUE(shows(panel.get(), "login")) << c.label;
        EXPECT_FALSE(shows(panel.get(), "account")) << c.label;
    }
}

TEST_F(MenuPanelTest, OnTheLocalStoreTheAccountBlockNamesTheStoreAndOffersNoSignOut)
{
    const QString folder = QStringLiteral("/home/kim/.local/share/Lumack");
    rig.signIn();
    PanelContext context = rig.context();
    context.localStoreFolder = folder;
    MenuPanel panel(context);
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    const struct
    {
        const char *language;
        const char *caption;
    } cases[] = { { "ko", "이 컴퓨터의 로컬 저장소" }, { "en", "Local store on this computer" } };
    for (const auto &c : cases) {
        installTranslations(QString::fromLatin1(c.language));
        QCoreApplication::processEvents();
        ASSERT_TRUE(shows(&panel, "account")) << c.language;
        EXPECT_EQ(textOf(&panel, "accountCaption"), c.caption) << c.language;
        ASSERT_TRUE(shows(&panel, "email")) << c.language;
        EXPECT_EQ(child<ElidedLabel>(&panel, "email")->fullText(), folder) << c.language;
        EXPECT_FALSE(shows(&panel, "signOutButton")) << c.language;
        for (const char *name : { "quitButton", "statusLine", "launchAtLoginPrompt" })
            EXPECT_TRUE(shows(&panel, name)) << c.language << ": " << name;
    }
    installTranslations(u"");
}

TEST_F(MenuPanelTest, StatusLineFollowsTheEngineAtOnce)
{
    rig.signIn();
    const auto panel = makePanel();
    ASSERT_TRUE(shows(panel.get(), "statusLine"));
    EXPECT_EQ(textOf(panel.get(), "statusText"), "모니터링 꺼짐");
    EXPECT_EQ(child<StatusDot>(panel.get(), "statusDot")->color(), kDark.tertiaryText);
    EXPECT_EQ(textColorOf(panel.get(), "statusText"), kDark.primaryText);

    rig.engine->configure(test::PanelRig::kUser, true);
    EXPECT_EQ(textOf(panel.get(), "statusText"), "모니터링 중");
    EXPECT_EQ(child<StatusDot>(panel.get(), "statusDot")->color(), kDark.recordingAccent);

    rig.engine->configure(std::nullopt, false);
    EXPECT_EQ(textOf(panel.get(), "statusText"), "모니터링 꺼짐");
}

TEST_F(MenuPanelTest, StatusLineCountsTheOpenSessionOnItsSchedule)
{
    rig.signIn();
    rig.record(0.0);
    const signals::Instant startedAt = rig.engine->usageState().openSession->startedAt;
    const auto panel = makePanel(20ms);
    const struct
    {
        const char *label;
        double secondsSinceStart;
        const char *text;
    } cases[] = {
        { "20 seconds", 20, "1분째 맥북 사용 중" },
        { "just under 2 minutes", 119.9, "1분째 맥북 사용 중" },
        { "125 minutes", 125 * 60, "2시간 5분째 맥북 사용 중" },
        { "120 minutes drop the zero minutes", 120 * 60, "2시간째 맥북 사용 중" },
        { "start in the future", -300, "1분째 맥북 사용 중" },
        { "59 minutes", 59 * 60 + 59, "59분째 맥북 사용 중" },
    };
    for (const auto &c : cases) {
        rig.now = signals::addSeconds(startedAt, c.secondsSinceStart);
        EXPECT_TRUE(test::spinUntil([&] { return textOf(panel.get(), "statusText") == c.text; }, 2s))
            << c.label << ": " << textOf(panel.get(), "statusText");
        EXPECT_EQ(child<StatusDot>(panel.get(), "statusDot")->color(), kDark.recordingAccent) << c.label;
    }
}

TEST_F(MenuPanelTest, PromptShowsOneStatusLineChosenByErrorThenApproval)
{
    using platform::LoginItemStatus;
    const struct
    {
        const char *label;
        LoginItemStatus status;
        QString registerError; ///< when set, "자동 실행" is clicked and the registration fails
        const char *line; ///< empty: no status line
        QColor color;
    } cases[] = {
        { "nothing to report", LoginItemStatus::NotRegistered, {}, "", {} },
        { "waiting for approval", LoginItemStatus::RequiresApproval, {},
            "시스템 설정 > 로그인 항목에서 루맥을 허용해야 자동 실행돼요.", kDark.secondaryText },
        { "failed change", LoginItemStatus::NotRegistered, QStringLiteral("Permission denied"),
            "자동 실행 설정을 바꾸지 못했어요. 다시 시도해주세요.", kDark.error },
        { "failure wins over approval", LoginItemStatus::RequiresApproval, QStringLiteral("Permission denied"),
            "자동 실행 설정을 바꾸지 못했어요. 다시 시도해주세요.", kDark.error },
    };
    rig.signIn();
    for (const auto &c : cases) {
        rig.loginItems.current = c.status;
        rig.loginItems.registerError = c.registerError;
        rig.background = std::make_unique<shell::BackgroundCoordinator>(*rig.settings, rig.loginItems);
        const auto panel = makePanel();
        ASSERT_TRUE(shows(panel.get(), "launchAtLoginPrompt")) << c.label;
        EXPECT_EQ(textOf(panel.get(), "promptTitle"), "맥북을 켜면 루맥도 자동으로 실행할까요?") << c.label;
        EXPECT_EQ(textColorOf(panel.get(), "promptTitle"), kDark.primaryText) << c.label;
        EXPECT_EQ(textOf(panel.get(), "promptDetail"),
            "루맥이 꺼져 있으면 맥북 사용 시간이 기록되지 않아요. 나중에 시스템 설정 > 로그인 항목에서 바꿀 수 "
            "있어요.")
            << c.label;
        EXPECT_EQ(textColorOf(panel.get(), "promptDetail"), kDark.tertiaryText) << c.label;
        EXPECT_EQ(textOf(panel.get(), "declineButton"), "안 함") << c.label;
        EXPECT_EQ(child<PanelButton>(panel.get(), "declineButton")->look(), PanelButton::Look::Neutral);
        EXPECT_EQ(textOf(panel.get(), "acceptButton"), "자동 실행") << c.label;
        EXPECT_EQ(child<PanelButton>(panel.get(), "acceptButton")->look(), PanelButton::Look::Light);
        if (!c.registerError.isEmpty())
            click(panel.get(), "acceptButton");
        ASSERT_TRUE(shows(panel.get(), "launchAtLoginPrompt")) << c.label << ": the prompt stays";
        EXPECT_EQ(shows(panel.get(), "promptStatus"), *c.line != '\0') << c.label;
        if (*c.line) {
            EXPECT_EQ(textOf(panel.get(), "promptStatus"), c.line) << c.label;
            EXPECT_EQ(textColorOf(panel.get(), "promptStatus"), c.color) << c.label;
        }
    }
}

TEST_F(MenuPanelTest, PromptAnswersReachTheBackgroundCoordinator)
{
    rig.signIn();
    {
        // "안 함" while not registered: answered without asking the system.
        const auto panel = makePanel();
        click(panel.get(), "declineButton");
        EXPECT_TRUE(rig.background->launchAtLoginPromptAnswered());
        EXPECT_EQ(rig.loginItems.registrations, 0);
        EXPECT_FALSE(shows(panel.get(), "launchAtLoginPrompt"));
        EXPECT_TRUE(shows(panel.get(), "account"));
    }
    // A fresh machine where the system asks for approval of the registration.
    rig.settings->clear();
    rig.loginItems.afterRegister = platform::LoginItemStatus::RequiresApproval;
    rig.background = std::make_unique<shell::BackgroundCoordinator>(*rig.settings, rig.loginItems);
    const auto panel = makePanel();
    click(panel.get(), "acceptButton");
    EXPECT_EQ(rig.loginItems.registrations, 1);
    EXPECT_EQ(rig.loginItems.settingsOpened, 1);
    ASSERT_TRUE(shows(panel.get(), "launchAtLoginPrompt")) << "stays until approved";
    EXPECT_EQ(textOf(panel.get(), "promptStatus"), "시스템 설정 > 로그인 항목에서 루맥을 허용해야 자동 실행돼요.");

    // Approved in the system's settings meanwhile: the next appearance reads the status again.
    rig.loginItems.current = platform::LoginItemStatus::Enabled;
    panel->hide();
    panel->show();
    EXPECT_FALSE(shows(panel.get(), "promptStatus"));
    click(panel.get(), "acceptButton");
    EXPECT_EQ(rig.loginItems.registrations, 1) << "already enabled: the system is not asked again";
    EXPECT_TRUE(rig.background->launchAtLoginPromptAnswered());
    EXPECT_FALSE(shows(panel.get(), "launchAtLoginPrompt"));
}

TEST_F(MenuPanelTest, PromptComingIntoViewReadsTheLoginItemStatus)
{
    PanelContext context = rig.context();
    MenuPanel panel(context);
    const int atStart = rig.loginItems.statusReads;
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    EXPECT_EQ(rig.loginItems.statusReads, atStart) << "signed out: no prompt";

    rig.signIn();
    const int afterSignIn = rig.loginItems.statusReads;
    EXPECT_TRUE(shows(&panel, "launchAtLoginPrompt"));
    EXPECT_GT(afterSignIn, atStart) << "the prompt appeared while shown";

    rig.engine->configure(test::PanelRig::kUser, true);
    EXPECT_EQ(rig.loginItems.statusReads, afterSignIn) << "a refresh with the prompt already in view";

    panel.hide();
    EXPECT_EQ(rig.loginItems.statusReads, afterSignIn);
    panel.show();
    EXPECT_GT(rig.loginItems.statusReads, afterSignIn) << "shown again with the prompt";
}

TEST_F(MenuPanelTest, FixedTextsFollowTheInstalledLanguage)
{
    rig.signIn();
    const auto panel = makePanel();
    const struct
    {
        const char *language;
        const char *title;
        const char *signOut;
        const char *quit;
        const char *status;
    } cases[] = {
        { "en", "Start Lumack automatically when you log in?", "Sign Out", "Quit Lumack", "Monitoring off" },
        { "ko", "PC를 켜면 루맥도 자동으로 실행할까요?", "로그아웃", "Lumack 종료", "모니터링 꺼짐" },
        { "fr", "맥북을 켜면 루맥도 자동으로 실행할까요?", "로그아웃", "Lumack 종료", "모니터링 꺼짐" },
    };
    for (const auto &c : cases) {
        EXPECT_EQ(installTranslations(QString::fromLatin1(c.language)), std::string_view(c.language) != "fr")
            << c.language;
        QCoreApplication::processEvents();
        EXPECT_EQ(textOf(panel.get(), "promptTitle"), c.title) << c.language;
        EXPECT_EQ(textOf(panel.get(), "signOutButton"), c.signOut) << c.language;
        EXPECT_EQ(textOf(panel.get(), "quitButton"), c.quit) << c.language;
        EXPECT_EQ(textOf(panel.get(), "statusText"), c.status) << c.language;
    }
    installTranslations(u"");
}

} // namespace
} // namespace lumack::ui
