// Renders every state of the panel to PNG files, once in Korean and once in English, so a person
// can look at the panel without signing in anywhere: `panel_screenshots OUTPUT_FOLDER`.

#include "PanelRig.h"
#include "support/SpinUntil.h"
#include "ui/MenuPanel.h"
#include "ui/Translations.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>

#include <cstdio>
#include <functional>

namespace {

using lumack::test::PanelRig;
using namespace std::chrono_literals;

void click(QWidget &panel, const char *name)
{
    if (auto *button = panel.findChild<QAbstractButton *>(QString::fromLatin1(name)))
        button->click();
}

struct State
{
    const char *name;
    /// Before the panel is made.
    std::function<void(PanelRig &)> prepare;
    /// With the panel shown.
    std::function<void(PanelRig &, QWidget &)> act;
};

void answerPrompt(PanelRig &rig)
{
    rig.startWithPromptAnswered();
}

} // namespace

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("screenshots");
    if (!QDir().mkpath(folder)) {
        std::fprintf(stderr, "cannot create %s\n", qPrintable(folder));
        return 1;
    }
    using Behaviour = lumack::test::LoopbackBrowser::Behaviour;
    const State states[] = {
        { "signed-out", [](PanelRig &) {}, [](PanelRig &, QWidget &) {} },
        { "signed-out-info", [](PanelRig &) {}, [](PanelRig &, QWidget &panel) { click(panel, "loginInfoButton"); } },
        { "signing-in", [](PanelRig &rig) { rig.browser.behaviour = Behaviour::Stays; },
            [](PanelRig &, QWidget &panel) { click(panel, "appleButton"); } },
        { "sign-in-failed",
            [](PanelRig &rig) {
                rig.browser.behaviour = Behaviour::Fails;
                rig.browser.failureText = QStringLiteral("No browser is installed");
            },
            [](PanelRig &rig, QWidget &panel) {
                click(panel, "googleButton");
                lumack::test::spinUntil([&] { return rig.auth->lastError().has_value(); });
            } },
        { "prompt", [](PanelRig &rig) { rig.signIn(); }, [](PanelRig &, QWidget &) {} },
        { "prompt-needs-approval",
            [](PanelRig &rig) {
                rig.signIn();
                rig.loginItems.current = lumack::platform::LoginItemStatus::RequiresApproval;
            },
            [](PanelRig &, QWidget &) {} },
        { "prompt-failed",
            [](PanelRig &rig) {
                rig.signIn();
                rig.loginItems.registerError = QStringLiteral("Permission denied");
            },
            [](PanelRig &, QWidget &panel) { click(panel, "acceptButton"); } },
        { "recording-idle",
            [](PanelRig &rig) {
                answerPrompt(rig);
                rig.signIn();
                rig.record(std::nullopt);
            },
            [](PanelRig &, QWidget &) {} },
        { "recording-session",
            [](PanelRig &rig) {
                answerPrompt(rig);
                rig.signIn();
                rig.record(125.0);
            },
            [](PanelRig &, QWidget &) {} },
        { "recording-off-without-email",
            [](PanelRig &rig) {
                answerPrompt(rig);
                rig.signIn(QString());
            },
            [](PanelRig &, QWidget &) {} },
    };

    int written = 0;
    for (const char *language : { "ko", "en" }) {
        lumack::ui::installTranslations(QString::fromLatin1(language));
        for (const State &state : states) {
            PanelRig rig;
            state.prepare(rig);
            lumack::ui::MenuPanel panel(rig.context());
            panel.show();
            state.act(rig, panel);
            lumack::test::spinUntil([] { return false; }, 50ms);
            panel.adjustSize();
            const QString path = QDir(folder).filePath(
                QStringLiteral("%1-%2.png").arg(QLatin1String(language), QLatin1String(state.name)));
            if (!panel.grab().save(path)) {
                std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
                return 1;
            }
            std::printf("%s\n", qPrintable(path));
            ++written;
        }
    }
    return written > 0 ? 0 : 1;
}
