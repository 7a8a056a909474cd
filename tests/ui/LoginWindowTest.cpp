// The login window's rule for closing itself, on a real X server: once per process at its first
// appearance when set-up is already complete, and whenever set-up becomes complete while shown.

#include "ui/LoginWindow.h"
#include "PanelRig.h"
#include "PanelTestHelpers.h"
#include "support/SpinUntil.h"
#include "ui/Translations.h"

#include <QAction>
#include <QTest>

#include <gtest/gtest.h>

namespace lumack::ui {
namespace {

using namespace std::chrono_literals;

class LoginWindowTest : public ::testing::Test
{
protected:
    /// Shows `window` and lets the event loop run long enough for a close to take effect.
    static bool staysOpen(LoginWindow &window)
    {
        window.show();
        test::spinUntil([&] { return !window.isVisible(); }, 300ms);
        if (!window.isVisible())
            return false;
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        return true;
    }

    test::PanelRig rig;
    LoginWindow::AppearanceRecord record;
};

TEST_F(LoginWindowTest, ShowsThePanelUnderItsTitle)
{
    LoginWindow window(rig.context(), record);
    EXPECT_EQ(window.windowTitle().toStdString(), "Lumack");
    ASSERT_TRUE(staysOpen(window));
    EXPECT_TRUE(test::shows(&window, "login"));
    EXPECT_EQ(window.panel()->palette().color(QPalette::Window), Palette::dark().panelBackground);
    EXPECT_FALSE(window.panel()->showsLoginInfo());
}

TEST_F(LoginWindowTest, FirstAppearanceWithSetUpCompleteClosesLaterOnesStay)
{
    rig.startWithPromptAnswered();
    rig.signIn();
    LoginWindow atStart(rig.context(), record);
    EXPECT_FALSE(staysOpen(atStart)) << "first appearance, set-up complete";

    EXPECT_TRUE(staysOpen(atStart)) << "the same window opened again by the user";
    atStart.close();
    LoginWindow later(rig.context(), record);
    EXPECT_TRUE(staysOpen(later)) << "a later window of the same process";
}

TEST_F(LoginWindowTest, FirstAppearanceWithSetUpIncompleteStaysAndUsesUpTheCheck)
{
    {
        LoginWindow window(rig.context(), record);
        EXPECT_TRUE(staysOpen(window)) << "signed out";
    }
    // Only after that window is gone: the rig makes a new background coordinator.
    rig.startWithPromptAnswered();
    rig.signIn();
    LoginWindow again(rig.context(), record);
    EXPECT_TRUE(staysOpen(again)) << "the first check already ran";
}

TEST_F(LoginWindowTest, ClosesWhenSetUpBecomesCompleteWhileShown)
{
    LoginWindow window(rig.context(), record);
    ASSERT_TRUE(staysOpen(window));
    rig.signIn();
    EXPECT_TRUE(window.isVisible()) << "signed in, prompt not answered yet";
    QTest::mouseClick(test::child<QAbstractButton>(&window, "declineButton"), Qt::LeftButton);
    EXPECT_TRUE(rig.background->launchAtLoginPromptAnswered());
    EXPECT_FALSE(window.isVisible()) << "answering the prompt completes set-up";

    // Reopened with set-up complete, it stays; an unrelated change does not close it.
    ASSERT_TRUE(staysOpen(window));
    rig.engine->configure(test::PanelRig::kUser, true);
    rig.background->refreshLoginItemStatus();
    EXPECT_TRUE(window.isVisible());

    // Signing out and in again while shown completes set-up again.
    rig.auth->signOut();
    EXPECT_TRUE(window.isVisible());
    rig.signIn();
    EXPECT_FALSE(window.isVisible());
}

TEST_F(LoginWindowTest, WithoutATrayItNeverClosesItselfAndSaysTheStatusLivesHere)
{
    bool trayShown = false;
    const LoginWindow::TrayShown tray = [&] { return trayShown; };
    rig.startWithPromptAnswered();
    rig.signIn();
    LoginWindow window(rig.context(), record, tray);
    EXPECT_TRUE(staysOpen(window)) << "first appearance, set-up complete";
    ASSERT_TRUE(test::shows(&window, "noTrayCaption"));
    const std::pair<const char *, const char *> captions[] = {
        { "ko", "이 데스크톱에는 트레이 아이콘이 없어 상태는 이 창에 표시돼요." },
        { "en", "This desktop shows no tray icon, so the status lives in this window." },
    };
    for (const auto &[language, caption] : captions) {
        installTranslations(QString::fromLatin1(language));
        QCoreApplication::processEvents();
        EXPECT_EQ(test::textOf(&window, "noTrayCaption"), caption) << language;
    }
    installTranslations(u"");

    // Set-up completed again while shown: still the only way to the panel.
    rig.auth->signOut();
    rig.signIn();
    EXPECT_TRUE(window.isVisible()) << "set-up became complete";

    // A tray host that came meanwhile takes over the next time set-up completes.
    trayShown = true;
    rig.auth->signOut();
    rig.signIn();
    EXPECT_FALSE(window.isVisible()) << "with a tray the window closes as usual";
    EXPECT_TRUE(staysOpen(window));
    EXPECT_FALSE(test::shows(&window, "noTrayCaption"));
}

TEST_F(LoginWindowTest, TheTodayEntryIsInItsMenuWhenOffered)
{
    LoginWindow without(rig.context(), record);
    EXPECT_EQ(without.findChild<QAction *>(u"todayAction"_qs), nullptr);

    PanelContext context = rig.context();
    int shown = 0;
    context.showToday = [&] { ++shown; };
    LoginWindow window(context, record);
    auto *today = window.findChild<QAction *>(u"todayAction"_qs);
    ASSERT_NE(today, nullptr);
    EXPECT_TRUE(window.actions().contains(today));
    EXPECT_EQ(window.contextMenuPolicy(), Qt::ActionsContextMenu);
    EXPECT_EQ(today->text().toStdString(), "오늘 보기");
    installTranslations(u"en");
    QCoreApplication::processEvents();
    EXPECT_EQ(today->text().toStdString(), "Today");
    installTranslations(u"");
    today->trigger();
    EXPECT_EQ(shown, 1);
}

} // namespace
} // namespace lumack::ui
