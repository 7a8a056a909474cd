#pragma once

#include "app/AppEnvironment.h"

#include <QIODevice>
#include <QString>

#include <chrono>

#include <memory>

namespace lumack::app {
class DataDirectory;
}
namespace lumack::platform {
class InstanceAnnouncements;
class TerminationWatcher;
} // namespace lumack::platform

namespace lumack::ui {

class LoginWindow;
class TodayWindow;
class TrayIcon;

/// The tray application: the application's environment, the tray icon with its panel, the login
/// window "Lumack" (which closes itself once set-up is complete; closing it never quits), and the
/// rule that only the newest instance of this application and its sibling runs. Every way of
/// quitting (the panel, the tray menu, a later launch, SIGTERM or SIGINT) goes through
/// `AppEnvironment::quit`, which closes the open session before the event loop ends.
///
/// The older instances are asked to quit first, and the environment is composed once they are gone
/// (at most `kOlderInstancesWait`) and the data folder's `app::RecorderLock` is free: they write the
/// journal and the outbox as they quit, and two processes must never work on those files at once.
/// When another process still holds the lock (an instance that did not quit, `lumack --headless`),
/// nothing is composed and `refusal` says why. A termination request or a later launch while it
/// waits ends the wait: nothing is composed and `endedBeforeStart` is true.
///
/// Main thread, after the QApplication exists; the caller runs the event loop.
class TrayApplication final
{
public:
    struct Options
    {
        app::AppEnvironment::Options environment;
        /// Reverse-DNS ids of this application and of its sibling, for the launch announcements.
        QString applicationId;
        QString siblingId;
    };

    static constexpr std::chrono::seconds kOlderInstancesWait { 15 };

    /// Announces the launch, waits for older instances to end (running the event loop), then
    /// composes the environment and the windows.
    explicit TrayApplication(Options options);
    ~TrayApplication();

    /// Empty when the data folder is this instance's and the environment was composed; else one line
    /// naming what holds the folder, and nothing but destruction may follow.
    const QString &refusal() const { return m_refusal; }
    /// Told to end (SIGTERM, SIGINT, a later launch) before the environment was composed: nothing
    /// was, and nothing but destruction may follow.
    bool endedBeforeStart() const { return m_quitAsked && !m_environment; }

    /// Shows the tray icon and the login window, and takes the sign-in bus name.
    void start();

    app::AppEnvironment &environment() const { return *m_environment; }
    TrayIcon &tray() const { return *m_tray; }
    LoginWindow &loginWindow() const { return *m_window; }
    /// Shows (making it at first) the window with today's timeline picture.
    void showToday();
    /// Null until `showToday` first ran.
    TodayWindow *todayWindow() const { return m_today.get(); }

private:
    void startWebAuth(int triesLeft);
    /// Runs the event loop until older instances are gone and the lock is taken, or it is time to give up.
    bool waitForTheDataFolder();

    Options m_options;
    /// Heard for the whole life, from before the wait for older instances.
    std::unique_ptr<platform::TerminationWatcher> m_termination;
    std::unique_ptr<platform::InstanceAnnouncements> m_announcements;
    std::unique_ptr<app::RecorderLock> m_lock;
    QString m_refusal;
    /// A later launch was announced before the environment existed.
    bool m_quitAsked = false;
    std::unique_ptr<app::AppEnvironment> m_environment;
    std::unique_ptr<TrayIcon> m_tray;
    std::unique_ptr<LoginWindow> m_window;
    /// Made at its first showing.
    std::unique_ptr<TodayWindow> m_today;
};

/// `lumack` with no command: the tray application on `data` until it quits. Returns the process
/// exit status.
int runTrayApplication(const app::DataDirectory &data, QIODevice &output, QIODevice &errors);

} // namespace lumack::ui
