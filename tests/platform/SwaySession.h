#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <vector>

namespace lumack::test {

/// A private headless sway session for one test: the compositor with the pixman renderer and no
/// input devices, in a runtime folder of its own, ended with the object.
///
/// sway refuses to run as root, so when the tests run as root the compositor and its clients run as
/// the unprivileged `nobody` (65534), owning the runtime folder; root still reaches their sockets.
/// `foot` draws the native windows and `wtype` types through the virtual-keyboard protocol.
class SwaySession
{
public:
    SwaySession();
    ~SwaySession();

    /// Why the session is not there (a tool missing, sway failing); empty when it runs.
    const QString &error() const { return m_error; }
    /// The compositor's socket as an absolute path.
    const QByteArray &socket() const { return m_socket; }
    /// An environment for a client of this session (WAYLAND_DISPLAY, XDG_RUNTIME_DIR; no DISPLAY).
    QProcessEnvironment clientEnvironment() const;

    /// Ends the windows and the compositor, as a crash or a logout would.
    void stop();

    /// Opens a native window of `appId` (foot running `cat`) and waits until sway lists it; false
    /// when it did not appear. It gets the focus, as sway focuses new windows.
    bool openWindow(const QString &appId);
    /// Gives the focus to the window of `appId` and waits until sway says it has it.
    bool focus(const QString &appId);
    /// Types `text` into the focused window with wtype and waits for it to finish.
    bool type(const QString &text);
    /// Runs swaymsg with `args` and returns its standard output; empty on failure.
    QByteArray swaymsg(const QStringList &args);
    /// The app id of the focused window as sway's tree says; empty when none.
    QString focusedAppId();

private:
    /// Starts `program` as the session's user with the client environment.
    void startAsSessionUser(QProcess &process, const QString &program, const QStringList &args) const;

    QTemporaryDir m_runtime;
    QProcess m_sway;
    QByteArray m_socket;
    QString m_ipcSocket;
    QString m_error;
    std::vector<std::unique_ptr<QProcess>> m_clients;
};

} // namespace lumack::test
