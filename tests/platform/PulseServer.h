#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <optional>

namespace lumack::test {

/// A private PulseAudio daemon for one test process, reachable only through its own socket in a
/// temporary folder, with no real audio hardware: a null sink "speakers" and two null sources,
/// "mic" (the default input) and "line". It works as root too. Ended when the object goes.
class PulseServer
{
public:
    PulseServer();
    ~PulseServer();

    /// The address clients connect to ("unix:/.../native"); empty, with `error()` set, when the
    /// daemon did not come up.
    const QByteArray &address() const { return m_address; }
    const QString &error() const { return m_error; }

    /// Ends the daemon at once, as a crash would; `start` brings a fresh one up on the same socket.
    void kill();
    bool start();

    /// Runs pactl with `args` against this daemon; its standard output, or nothing when it failed.
    std::optional<QByteArray> pactl(const QStringList &args);
    /// The state pactl reports for `source` ("RUNNING", "IDLE", "SUSPENDED"), or empty.
    QByteArray sourceState(const QString &source);
    /// A client recording from `source` until the process is ended; null when it did not start.
    std::unique_ptr<QProcess> record(const QString &source);

private:
    QProcessEnvironment clientEnvironment() const;

    QTemporaryDir m_folder;
    QProcess m_daemon;
    QByteArray m_address;
    QString m_error;
};

} // namespace lumack::test
