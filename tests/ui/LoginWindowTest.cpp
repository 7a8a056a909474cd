// The login window's rule for closing itself, on a real X server: once per process at its first
// appearance when set-up is already complete, and whenever set-up becomes complete while shown.

#include "ui/LoginWindow.h"
#include "PanelRig.h"
#include "PanelTestHelpers.h"
#include "support/SpinUntil.h"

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

} // namespace
} // namespace lumack::ui
