#pragma once

#include "LoopbackBrowser.h"
#include "account/AuthCoordinator.h"
#include "app/FormPosterNetwork.h"
#include "backend/supabase/SupabaseClient.h"
#include "platform/LoginItems.h"
#include "shell/BackgroundCoordinator.h"
#include "signals/ActivitySignalEngine.h"
#include "support/FakeEnginePorts.h"
#include "support/FakeSupabase.h"
#include "ui/MenuPanel.h"

#include <QNetworkAccessManager>
#include <QSettings>
#include <QTemporaryDir>

#include <memory>

namespace lumack::test {

/// The system's login-item register as the tests set it: the status it reports, and whether
/// (un)registering succeeds and what it moves the status to.
class FakeLoginItems final : public platform::LoginItems
{
public:
    platform::LoginItemStatus current = platform::LoginItemStatus::NotRegistered;
    /// Empty: registering succeeds and leaves `afterRegister`.
    QString registerError;
    platform::LoginItemStatus afterRegister = platform::LoginItemStatus::Enabled;
    mutable int statusReads = 0;
    int registrations = 0;
    int settingsOpened = 0;

    platform::LoginItemStatus status() const override
    {
        ++statusReads;
        return current;
    }
    bool registerApplication(QString *error) override
    {
        ++registrations;
        if (!registerError.isEmpty()) {
            *error = registerError;
            return false;
        }
        current = afterRegister;
        return true;
    }
    bool unregisterApplication(QString *) override
    {
        current = platform::LoginItemStatus::NotRegistered;
        return true;
    }
    void openSettings() override { ++settingsOpened; }
};

/// Everything a panel reads, real where it can be: the auth coordinator on a Supabase client
/// against the loopback project (its pages followed by a loopback browser), the background
/// coordinator on a settings file and the fake login items, the activity engine on fake probes.
/// The panel's clock is `now`.
class PanelRig
{
public:
    static inline const QUuid kUser = QUuid::fromString(u"5F1C0000-0000-4000-8000-0000000000B2");
    static inline const QString kEmail = QStringLiteral("kim@example.com");

    PanelRig();
    ~PanelRig();

    ui::PanelContext context();

    /// Signs in through the Google flow, as a click would.
    void signIn(const QString &email = kEmail);
    /// Records the launch-at-login answer in the stored preferences and builds the background
    /// coordinator anew (before any panel is made), as at a next start.
    void startWithPromptAnswered();
    /// Recording on for the user; with `sessionMinutesAgo`, a usage session opened that long before `now`.
    void record(std::optional<double> sessionMinutesAgo);

    FakeSupabase fake;
    QTemporaryDir folder;
    QNetworkAccessManager network;
    LoopbackBrowser browser { network };
    app::FormPosterNetwork poster { network };
    std::unique_ptr<backend::SupabaseClient> client;
    std::unique_ptr<account::AuthCoordinator> auth;
    std::unique_ptr<QSettings> settings;
    FakeLoginItems loginItems;
    std::unique_ptr<shell::BackgroundCoordinator> background;
    FakeEngineRig engineRig;
    std::unique_ptr<signals::ActivitySignalEngine> engine;
    signals::Instant now;
    int cancels = 0;
    int quits = 0;
};

} // namespace lumack::test
