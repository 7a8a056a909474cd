#pragma once

#include "signals/WallClock.h"
#include "ui/Palette.h"

#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <functional>

namespace lumack::account {
class AuthCoordinator;
}
namespace lumack::shell {
class BackgroundCoordinator;
}
namespace lumack::signals {
class ActivitySignalEngine;
}

namespace lumack::ui {

class InfoButton;
class PanelButton;

/// What the panel shows and calls. The three objects are owned by the application's environment
/// and must outlive every panel made from this context.
struct PanelContext
{
    account::AuthCoordinator &auth;
    shell::BackgroundCoordinator &background;
    signals::ActivitySignalEngine &engine;
    /// "Now" for the elapsed time of the status line.
    signals::WallClock clock = signals::systemWallClock;
    /// Abandons the sign-in in progress (the page shown in the browser); the panel offers it while
    /// the coordinator is working.
    std::function<void()> cancelSignIn;
    /// Ends the application.
    std::function<void()> quit;
    /// Shows the window with today's timeline picture; the tray menu and the window "Lumack" offer it
    /// when set.
    std::function<void()> showToday;
    /// The folder of the embedded local store the recorder writes into; empty with a Supabase
    /// project. On the local store the account block names the store and its folder and offers no
    /// sign-out: its owner is always the one signed in, and there is no session to end.
    QString localStoreFolder;
    /// How often the status line is re-evaluated while the panel is shown.
    std::chrono::milliseconds statusRefreshInterval { 15'000 };
};

/// A single-line label that elides its text in the middle to fit its width; the whole text stays
/// in the tooltip and in `fullText()`.
class ElidedLabel final : public QLabel
{
    Q_OBJECT
public:
    using QLabel::QLabel;
    void setFullText(const QString &text);
    const QString &fullText() const { return m_fullText; }
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void elide();
    QString m_fullText;
};

/// The 7-px dot of the status line.
class StatusDot final : public QWidget
{
    Q_OBJECT
public:
    explicit StatusDot(QWidget *parent = nullptr);
    void setColor(const QColor &color);
    const QColor &color() const { return m_color; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_color;
};

/// The content of the tray popup and of the login window, 260 px wide on the dark palette: the
/// wordmark; the recording status, the launch-at-login prompt and the account while signed in, the
/// sign-in buttons while signed out; the quit button.
///
/// Holds no state of its own except whether the login explanation is expanded: it re-reads the
/// coordinators and the engine at every change they announce. Each time the launch-at-login prompt
/// comes into view (the panel is shown with it, or it appears while the panel is shown) the panel
/// asks the background coordinator to read the login-item status again. Main thread only.
///
/// Widgets carry object names ("statusText", "appleButton", ...) so hosts and tests can find them.
class MenuPanel final : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kWidth = 260;

    explicit MenuPanel(PanelContext context, QWidget *parent = nullptr);

    const Palette &colors() const { return m_colors; }
    bool showsLoginInfo() const { return m_showsLoginInfo; }

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    QWidget *buildStatusLine();
    QWidget *buildPrompt();
    QWidget *buildAccount();
    QWidget *buildLogin();
    QLabel *makeLabel(const char *name, const QFont &font, const QColor &color, bool wraps = false);
    /// Brings every widget in line with the coordinators and the engine.
    void refresh();
    void refreshStatus();
    void retranslate();

    PanelContext m_context;
    Palette m_colors = Palette::dark();
    bool m_showsLoginInfo = false;
    bool m_promptInView = false;
    QTimer m_statusTimer;

    QWidget *m_statusLine = nullptr;
    StatusDot *m_statusDot = nullptr;
    QLabel *m_statusText = nullptr;
    QWidget *m_prompt = nullptr;
    QLabel *m_promptTitle = nullptr;
    QLabel *m_promptDetail = nullptr;
    QLabel *m_promptStatus = nullptr;
    PanelButton *m_declineButton = nullptr;
    PanelButton *m_acceptButton = nullptr;
    QWidget *m_account = nullptr;
    QLabel *m_accountCaption = nullptr;
    ElidedLabel *m_email = nullptr;
    PanelButton *m_signOutButton = nullptr;
    QWidget *m_login = nullptr;
    QLabel *m_loginHeader = nullptr;
    InfoButton *m_infoButton = nullptr;
    QLabel *m_loginInfo = nullptr;
    PanelButton *m_appleButton = nullptr;
    PanelButton *m_googleButton = nullptr;
    PanelButton *m_kakaoButton = nullptr;
    PanelButton *m_cancelSignInButton = nullptr;
    QLabel *m_signInError = nullptr;
    PanelButton *m_quitButton = nullptr;
};

} // namespace lumack::ui
