#include "PanelRig.h"

#include "backend/supabase/SessionStoreFile.h"
#include "support/SpinUntil.h"
#include "support/TaskRunner.h"

namespace lumack::test {

PanelRig::PanelRig()
{
    EXPECT_TRUE(fake.listen());
    fake.auth().setAuthUser(kUser, kEmail);
    client = std::make_unique<backend::SupabaseClient>(fake.url(), fake.anonKey(), network,
        backend::SupabaseClientOptions { .sessionStore
            = std::make_unique<backend::SessionStoreFile>(folder.filePath(QStringLiteral("session.json"))) });
    account::SignInSettings signInSettings;
    signInSettings.kakaoAuthorizationUrl = fake.url();
    signInSettings.appleAuthorizationUrl = fake.url();
    signInSettings.projectUrl = fake.url();
    signInSettings.bundleIdentifier = QStringLiteral("app.lumack.desktop");
    signInSettings.appVersion = QStringLiteral("1.4.0");
    auth = std::make_unique<account::AuthCoordinator>(*client, browser, poster, signInSettings);
    settings = std::make_unique<QSettings>(folder.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
    background = std::make_unique<shell::BackgroundCoordinator>(*settings, loginItems);
    engineRig.clock.wall = signals::instantFromMSecsSinceEpoch(1'740'820'500'000); // 2025-03-01T09:15:00Z
    now = engineRig.clock.wall;
    engine = std::make_unique<signals::ActivitySignalEngine>(
        engineRig.dependencies(folder.filePath(QStringLiteral("signals/usage-session-journal.json"))));
    // The start-up restore finds no stored session; let it finish before the test looks.
    spinUntil([] { return false; }, std::chrono::milliseconds(30));
}

PanelRig::~PanelRig()
{
    auth->signOut();
    spinUntil([this] { return auth->serverSignOutsInFlight() == 0; });
}

ui::PanelContext PanelRig::context()
{
    return ui::PanelContext {
        .auth = *auth,
        .background = *background,
        .engine = *engine,
        .clock = [this] { return now; },
        .cancelSignIn = [this] { ++cancels; },
        .quit = [this] { ++quits; },
    };
}

void PanelRig::signIn(const QString &email)
{
    // Only after the server has handled the previous global sign-out, which races a new session.
    spinUntil([this] { return auth->serverSignOutsInFlight() == 0; });
    fake.auth().setAuthUser(kUser, email);
    runTask(auth->signInWithGoogle());
    EXPECT_TRUE(auth->isAuthenticated()) << auth->lastError().value_or(QStringLiteral("no message")).toStdString();
}

void PanelRig::startWithPromptAnswered()
{
    settings->setValue(QStringLiteral("Pellam.launchAtLoginPromptAnswered"), true);
    background = std::make_unique<shell::BackgroundCoordinator>(*settings, loginItems);
}

void PanelRig::record(std::optional<double> sessionMinutesAgo)
{
    engine->configure(kUser, true);
    if (sessionMinutesAgo) {
        engineRig.clock.advance(30);
        engineRig.input.next.cumulativeInputCount += 10;
        engineRig.input.next.secondsSinceLastInput = 1;
        engine->handle(signals::SignalSystemEvent(signals::SignalSystemEvent::Kind::Tick));
        EXPECT_TRUE(engine->usageState().openSession);
        now = signals::addSeconds(engine->usageState().openSession->startedAt, *sessionMinutesAgo * 60);
    }
    EXPECT_TRUE(engine->isActive());
}

} // namespace lumack::test
