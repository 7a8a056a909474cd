#include "shell/BackgroundCoordinator.h"

#include "signals/WireIdentifiers.h"

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lumack::shell {
namespace {

using platform::LoginItemStatus;
namespace wire = signals::wire;

const QUuid kFirstUser(QStringLiteral("{11111111-1111-4111-8111-111111111111}"));
const QUuid kSecondUser(QStringLiteral("{22222222-2222-4222-8222-222222222222}"));

std::string userName(const std::optional<QUuid> &user)
{
    if (!user)
        return "none";
    return *user == kFirstUser ? "u1" : *user == kSecondUser ? "u2" : user->toString().toStdString();
}

/// The system's register as the coordinator sees it: a status, and register/unregister calls that
/// move it (or are refused with a text). Every call that asks something of the system goes into
/// `journal`, in order with the engine hook's calls.
class FakeLoginItems final : public platform::LoginItems
{
public:
    explicit FakeLoginItems(std::vector<std::string> &journal)
        : m_journal(journal)
    { }

    LoginItemStatus current = LoginItemStatus::NotRegistered;
    /// Where a successful registration leaves the system.
    LoginItemStatus afterRegister = LoginItemStatus::Enabled;
    std::optional<QString> refusal;

    LoginItemStatus status() const override { return current; }
    bool registerApplication(QString *error) override { return change("register", afterRegister, error); }
    bool unregisterApplication(QString *error) override
    {
        return change("unregister", LoginItemStatus::NotRegistered, error);
    }
    void openSettings() override { m_journal.push_back("openSettings"); }

private:
    bool change(const char *call, LoginItemStatus to, QString *error)
    {
        m_journal.push_back(call);
        if (refusal) {
            *error = *refusal;
            return false;
        }
        current = to;
        return true;
    }

    std::vector<std::string> &m_journal;
};

/// The four stored preferences; none means the key is absent from the file.
struct Stored
{
    std::optional<bool> consentShown;
    std::optional<bool> usageEnabled;
    std::optional<bool> promptAnswered;
    std::optional<bool> launchAtLogin;
};

struct Published
{
    bool consentShown = false;
    bool usageEnabled = false;
    bool launchAtLogin = false;
    bool requiresApproval = false;
    bool promptAnswered = false;
    std::optional<QString> error;
};

/// A coordinator on a real settings file and a fake register, created from what is stored.
class Harness
{
    QTemporaryDir m_dir;
    std::optional<QSettings> m_settings;

public:
    Harness(const Stored &before, LoginItemStatus system)
        : loginItems(journal)
    {
        EXPECT_TRUE(m_dir.isValid());
        loginItems.current = system;
        {
            QSettings seed(settingsPath(), QSettings::IniFormat);
            const auto put = [&seed](QLatin1StringView key, std::optional<bool> value) {
                if (value)
                    seed.setValue(key, *value);
            };
            put(wire::kComputerUsageConsentShownKey, before.consentShown);
            put(wire::kComputerUsageEnabledKey, before.usageEnabled);
            put(wire::kLaunchAtLoginPromptAnsweredKey, before.promptAnswered);
            put(wire::kLaunchAtLoginEnabledKey, before.launchAtLogin);
        }
        m_settings.emplace(settingsPath(), QSettings::IniFormat);
        coordinator.emplace(*m_settings, loginItems);
        coordinator->setEngineHook([this](const std::optional<QUuid> &user, bool enabled) {
            journal.push_back("hook " + userName(user) + (enabled ? " true" : " false"));
        });
    }

    /// What another reader of the settings file finds.
    Stored stored()
    {
        m_settings->sync();
        const QSettings reader(settingsPath(), QSettings::IniFormat);
        const auto get = [&reader](QLatin1StringView key) -> std::optional<bool> {
            if (!reader.contains(key))
                return std::nullopt;
            return reader.value(key).toBool();
        };
        return { get(wire::kComputerUsageConsentShownKey), get(wire::kComputerUsageEnabledKey),
            get(wire::kLaunchAtLoginPromptAnsweredKey), get(wire::kLaunchAtLoginEnabledKey) };
    }

    Published published() const
    {
        return { coordinator->computerUsageConsentShown(), coordinator->computerUsageEnabled(),
            coordinator->launchAtLoginEnabled(), coordinator->loginItemRequiresApproval(),
            coordinator->launchAtLoginPromptAnswered(), coordinator->loginItemError() };
    }

    std::vector<std::string> journal;
    FakeLoginItems loginItems;
    std::optional<BackgroundCoordinator> coordinator;

private:
    QString settingsPath() const { return m_dir.filePath(QStringLiteral("settings.ini")); }
};

using Step = std::function<void(Harness &)>;

Step signIn(const QUuid &user)
{
    return [user](Harness &h) { h.coordinator->setCurrentUser(user); };
}
Step signOut()
{
    return [](Harness &h) { h.coordinator->setCurrentUser(std::nullopt); };
}
Step switchRecording(bool enabled)
{
    return [enabled](Harness &h) { h.coordinator->setComputerUsageEnabled(enabled); };
}
Step answer(bool enabled)
{
    return [enabled](Harness &h) { h.coordinator->answerLaunchAtLoginPrompt(enabled); };
}
Step setLaunchAtLogin(bool enabled, bool openSettings)
{
    return [=](Harness &h) { h.coordinator->setLaunchAtLogin(enabled, openSettings); };
}
Step refresh()
{
    return [](Harness &h) { h.coordinator->refreshLoginItemStatus(); };
}
/// The user changes the system's register behind the application's back (System settings).
Step systemBecomes(LoginItemStatus status)
{
    return [status](Harness &h) { h.loginItems.current = status; };
}
Step systemRefuses(const QString &text)
{
    return [text](Harness &h) { h.loginItems.refusal = text; };
}
Step systemAccepts()
{
    return [](Harness &h) { h.loginItems.refusal.reset(); };
}

struct Case
{
    const char *label;
    Stored before;
    LoginItemStatus system;
    LoginItemStatus afterRegister;
    std::vector<Step> steps;
    std::vector<std::string> journal;
    Stored after;
    Published published;
};

std::string describe(const Stored &s)
{
    const auto one = [](std::optional<bool> v) { return v ? (*v ? std::string("true") : std::string("false")) : "-"; };
    return "consent " + one(s.consentShown) + ", usage " + one(s.usageEnabled) + ", prompt " + one(s.promptAnswered)
        + ", launch " + one(s.launchAtLogin);
}

void runCases(const std::vector<Case> &cases)
{
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        Harness h(c.before, c.system);
        h.loginItems.afterRegister = c.afterRegister;
        for (const Step &step : c.steps)
            step(h);
        EXPECT_EQ(h.journal, c.journal);
        EXPECT_EQ(describe(h.stored()), describe(c.after));
        const Published p = h.published();
        EXPECT_EQ(p.consentShown, c.published.consentShown);
        EXPECT_EQ(p.usageEnabled, c.published.usageEnabled);
        EXPECT_EQ(p.launchAtLogin, c.published.launchAtLogin);
        EXPECT_EQ(p.requiresApproval, c.published.requiresApproval);
        EXPECT_EQ(p.promptAnswered, c.published.promptAnswered);
        EXPECT_EQ(p.error, c.published.error);
    }
}

constexpr auto kNotRegistered = LoginItemStatus::NotRegistered;
constexpr auto kEnabled = LoginItemStatus::Enabled;
constexpr auto kApproval = LoginItemStatus::RequiresApproval;

TEST(BackgroundCoordinatorTest, SignedInUserAndConsentDecideWhatTheEngineIsTold)
{
    runCases({
        { "first sign-in on a fresh machine records the consent and switches recording on", {}, kNotRegistered,
            kEnabled, { signIn(kFirstUser) }, { "hook u1 true", "hook u1 true" }, { true, true, {}, {} },
            { true, true, false, false, false, {} } },
        { "consent recorded, recording stored off: nothing is switched on", { true, false }, kNotRegistered, kEnabled,
            { signIn(kFirstUser) }, { "hook u1 false" }, { true, false, {}, {} },
            { true, false, false, false, false, {} } },
        { "start-up without a session tells the engine there is nobody", {}, kNotRegistered, kEnabled, { signOut() },
            { "hook none false" }, {}, {} },
        { "sign-out reads the login item again", { true, true }, kNotRegistered, kEnabled,
            { signIn(kFirstUser), systemBecomes(kEnabled), signOut() }, { "hook u1 true", "hook none true" },
            { true, true, {}, {} }, { true, true, true, false, false, {} } },
        { "the same user again only calls the hook", { true, true }, kNotRegistered, kEnabled,
            { signIn(kFirstUser), systemBecomes(kEnabled), signIn(kFirstUser) }, { "hook u1 true", "hook u1 true" },
            { true, true, {}, {} }, { true, true, false, false, false, {} } },
        { "the consent is recorded once and outlives a sign-out", {}, kNotRegistered, kEnabled,
            { signIn(kFirstUser), switchRecording(false), signOut(), signIn(kSecondUser) },
            { "hook u1 true", "hook u1 true", "hook u1 false", "hook none false", "hook u2 false" },
            { true, false, {}, {} }, { true, false, false, false, false, {} } },
        { "a user switch reads the approval the user gave meanwhile", { true, true }, kApproval, kEnabled,
            { signIn(kFirstUser), systemBecomes(kEnabled), signIn(kSecondUser) }, { "hook u1 true", "hook u2 true" },
            { true, true, {}, {} }, { true, true, true, false, false, {} } },
    });
}

TEST(BackgroundCoordinatorTest, RecordingIsOnOnlyForARealTrueTypedIntoTheSettingsFile)
{
    struct Typed
    {
        const char *value; ///< after "Pellam.computerUsageEnabled="
        bool enabled;
    };
    const Typed cases[] = { { "true", true }, { "1", true }, { "false", false }, { "no", false }, { "off", false } };
    for (const Typed &c : cases) {
        SCOPED_TRACE(c.value);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("settings.ini"));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray("[General]\nPellam.computerUsageConsentShown=true\nPellam.computerUsageEnabled=")
            + c.value + "\n");
        file.close();
        QSettings settings(path, QSettings::IniFormat);
        std::vector<std::string> journal;
        FakeLoginItems loginItems(journal);
        BackgroundCoordinator coordinator(settings, loginItems);
        std::vector<bool> told;
        coordinator.setEngineHook([&](const std::optional<QUuid> &, bool enabled) { told.push_back(enabled); });
        coordinator.setCurrentUser(kFirstUser);
        EXPECT_EQ(coordinator.computerUsageEnabled(), c.enabled);
        EXPECT_EQ(told, std::vector<bool> { c.enabled }) << "what the engine was told";
    }
}

TEST(BackgroundCoordinatorTest, ThePromptIsAnsweredOnlyWhenTheSystemIsLeftInTheChosenState)
{
    const QString refused = QStringLiteral("Operation not permitted");
    runCases({
        { "yes registers the application", {}, kNotRegistered, kEnabled, { answer(true) }, { "register" },
            { {}, {}, true, true }, { false, false, true, false, true, {} } },
        { "yes while the system waits for approval opens the settings and keeps the prompt", {}, kNotRegistered,
            kApproval, { answer(true) }, { "register", "openSettings" }, { {}, {}, {}, true },
            { false, false, false, true, false, {} } },
        { "after approval, a second yes is answered without asking the system", {}, kNotRegistered, kApproval,
            { answer(true), systemBecomes(kEnabled), refresh(), answer(true) }, { "register", "openSettings" },
            { {}, {}, true, true }, { false, false, true, false, true, {} } },
        { "yes when already registered asks nothing", {}, kEnabled, kEnabled, { answer(true) }, {},
            { {}, {}, true, true }, { false, false, true, false, true, {} } },
        { "no while not registered asks nothing", {}, kNotRegistered, kEnabled, { answer(false) }, {},
            { {}, {}, true, false }, { false, false, false, false, true, {} } },
        { "no while registered unregisters", {}, kEnabled, kEnabled, { answer(false) }, { "unregister" },
            { {}, {}, true, false }, { false, false, false, false, true, {} } },
        { "no while approval is pending unregisters", {}, kApproval, kEnabled, { answer(false) }, { "unregister" },
            { {}, {}, true, false }, { false, false, false, false, true, {} } },
        { "a refused registration publishes the system's text and stores the actual state", {}, kNotRegistered,
            kEnabled, { systemRefuses(refused), answer(true) }, { "register" }, { {}, {}, {}, false },
            { false, false, false, false, false, refused } },
        { "a refused unregistration stores that the application still starts at login", {}, kEnabled, kEnabled,
            { systemRefuses(refused), answer(false) }, { "unregister" }, { {}, {}, {}, true },
            { false, false, true, false, false, refused } },
        { "a later success clears the error and answers the prompt", {}, kNotRegistered, kEnabled,
            { systemRefuses(refused), answer(true), systemAccepts(), answer(true) }, { "register", "register" },
            { {}, {}, true, true }, { false, false, true, false, true, {} } },
        { "outside the prompt, pending approval opens no settings unless asked", {}, kNotRegistered, kApproval,
            { setLaunchAtLogin(true, false) }, { "register" }, { {}, {}, {}, true },
            { false, false, false, true, false, {} } },
    });
}

TEST(BackgroundCoordinatorTest, EachChangeIsAnnouncedOnceAfterTheValueIsSetAndThenAsAChange)
{
    Harness h({}, kNotRegistered);
    h.loginItems.afterRegister = kApproval;
    BackgroundCoordinator &c = *h.coordinator;
    std::vector<std::string> heard;
    // Each entry is the signal's argument and, after "/", what the getter says at that moment.
    const auto flag = [](bool value) { return value ? std::string("true") : std::string("false"); };
    const auto text = [](const std::optional<QString> &value) { return value ? value->toStdString() : "none"; };
    QObject::connect(&c, &BackgroundCoordinator::currentUserIdChanged, [&](const std::optional<QUuid> &user) {
        heard.push_back("user " + userName(user) + "/" + userName(c.currentUserId()));
    });
    QObject::connect(&c, &BackgroundCoordinator::computerUsageConsentShownChanged,
        [&](bool v) { heard.push_back("consent " + flag(v) + "/" + flag(c.computerUsageConsentShown())); });
    QObject::connect(&c, &BackgroundCoordinator::computerUsageEnabledChanged,
        [&](bool v) { heard.push_back("usage " + flag(v) + "/" + flag(c.computerUsageEnabled())); });
    QObject::connect(&c, &BackgroundCoordinator::launchAtLoginEnabledChanged,
        [&](bool v) { heard.push_back("launch " + flag(v) + "/" + flag(c.launchAtLoginEnabled())); });
    QObject::connect(&c, &BackgroundCoordinator::loginItemRequiresApprovalChanged,
        [&](bool v) { heard.push_back("approval " + flag(v) + "/" + flag(c.loginItemRequiresApproval())); });
    QObject::connect(&c, &BackgroundCoordinator::launchAtLoginPromptAnsweredChanged,
        [&](bool v) { heard.push_back("answered " + flag(v) + "/" + flag(c.launchAtLoginPromptAnswered())); });
    QObject::connect(&c, &BackgroundCoordinator::loginItemErrorChanged,
        [&](const std::optional<QString> &e) { heard.push_back("error " + text(e) + "/" + text(c.loginItemError())); });
    QObject::connect(&c, &BackgroundCoordinator::changed, [&] { heard.push_back("changed"); });

    c.setCurrentUser(kFirstUser);
    EXPECT_EQ(heard,
        (std::vector<std::string> {
            "user u1/u1", "changed", "consent true/true", "changed", "usage true/true", "changed" }));

    heard.clear();
    c.setCurrentUser(kFirstUser);
    c.setComputerUsageEnabled(true);
    c.refreshLoginItemStatus();
    EXPECT_EQ(heard, std::vector<std::string> {}) << "nothing changed, so nothing is announced";

    c.answerLaunchAtLoginPrompt(true);
    h.loginItems.refusal = QStringLiteral("refused");
    c.answerLaunchAtLoginPrompt(false);
    h.loginItems.refusal.reset();
    h.loginItems.afterRegister = kEnabled;
    c.answerLaunchAtLoginPrompt(true);
    EXPECT_EQ(heard,
        (std::vector<std::string> { "approval true/true", "changed", "error refused/refused", "changed",
            "launch true/true", "changed", "approval false/false", "changed", "error none/none", "changed",
            "answered true/true", "changed" }));
}

} // namespace
} // namespace lumack::shell
