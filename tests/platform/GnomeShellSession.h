#pragma once

#include <QByteArray>
#include <QDBusConnection>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <vector>

namespace lumack::test {

/// A native window (GTK 3 through python3-gi) of one application id on a Wayland socket, which
/// says on its output when it gains and loses the focus.
class NativeWindow
{
public:
    NativeWindow();
    ~NativeWindow();
    QProcess &process() { return m_process; }
    /// Waits until the window's latest word is that it has (or has not) the focus.
    bool waitUntilActive(bool active = true, int timeoutMs = 10000);

private:
    QProcess m_process;
    QByteArray m_output;
};

/// A private headless GNOME Shell session for one test: the shell with a virtual monitor and the
/// surfaceless renderer, its own session bus and a stand-in system bus (the shell aborts without
/// one), in a runtime and home folder of its own, ended with the object.
///
/// The compositor and its clients run as the unprivileged `nobody` when the tests run as root; the
/// buses accept root too, so the test and the recorder reach them. Settings live in a key file
/// (GSETTINGS_BACKEND=keyfile) under the session's home. Input goes through Mutter's RemoteDesktop
/// session, which this object opens on its own bus connection and keeps for its life.
class GnomeShellSession
{
public:
    GnomeShellSession();
    ~GnomeShellSession();

    /// Why the session is not there (a tool missing, the shell failing); empty when it runs.
    const QString &error() const { return m_error; }
    /// The compositor's socket as an absolute path.
    QByteArray socket() const;
    /// An environment for a client of this session: the Wayland socket, both buses, HOME and the
    /// XDG folders of the session's user, XDG_CURRENT_DESKTOP=GNOME, XDG_SESSION_TYPE=wayland;
    /// no DISPLAY.
    QProcessEnvironment clientEnvironment() const;
    /// The session's runtime folder, owned by the session's user.
    QString runtimeFolder() const { return m_runtime.path(); }
    /// The data home of the session's user, where user extensions live.
    QString dataHome() const;
    /// This test's own connection to the session bus.
    QDBusConnection bus() const;

    /// Ends the shell (and the windows on it) and starts it again, as the next login would: the
    /// shell reads its extensions when it starts.
    bool restartShell();
    /// Runs `gsettings` with `args` as the session's user; false when it failed.
    bool gsettings(const QStringList &args);
    /// Opens or closes the overview and waits until the shell says it did.
    bool setOverview(bool shown);
    /// Opens a native window of `appId` on `socket` (the shell's when empty) and waits until it has
    /// the focus, as new windows get it; null when it did not appear.
    NativeWindow *openWindow(const QString &appId, const QByteArray &socket = {});
    /// Presses the keys (X keysyms) in order and holds them, then releases them in reverse order:
    /// {Alt, Tab} is Alt+Tab.
    bool pressKeys(const QList<uint> &keysyms);
    /// A key press that changes nothing on screen (Shift), counted as input.
    bool input() { return pressKeys({ 0xffe1 }); }
    /// Milliseconds since the last input, as Mutter's idle monitor says; -1 on failure.
    qint64 idleMilliseconds();
    /// Starts `program` as the session's user in `environment` (the client environment when empty).
    void startAsSessionUser(QProcess &process, const QString &program, const QStringList &args,
        const QProcessEnvironment &environment = {}) const;

private:
    bool startBus(QProcess &daemon, const QString &socketName, QString *address);
    bool startShell();
    bool openRemoteDesktop();

    QTemporaryDir m_runtime;
    QString m_home;
    QString m_sessionAddress;
    QString m_systemAddress;
    QProcess m_sessionBus;
    QProcess m_systemBus;
    QProcess m_shell;
    QString m_busName;
    QString m_remoteDesktop;
    QString m_error;
    std::vector<std::unique_ptr<NativeWindow>> m_windows;
};

/// KWin (Plasma's compositor) nested in a headless GNOME Shell session: the shell's RemoteDesktop
/// input reaches it through its window there, and it shares the shell's session bus. Debian's
/// binary carries a file capability that a container may refuse, so a plain copy of it runs.
class KWinSession
{
public:
    explicit KWinSession(GnomeShellSession &host);
    ~KWinSession();

    const QString &error() const { return m_error; }
    QByteArray socket() const;
    /// The host's client environment on KWin's socket, XDG_CURRENT_DESKTOP=KDE.
    QProcessEnvironment clientEnvironment() const;
    /// Gives the focus to the window whose desktop file name is `appId` by a one-shot KWin script.
    bool focus(const QString &appId);

private:
    GnomeShellSession &m_host;
    QProcess m_kwin;
    QString m_error;
    int m_scripts = 0;
};

} // namespace lumack::test
