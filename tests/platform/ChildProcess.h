#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace lumack::test {

/// Makes `process`, once started, end when this process does, even by a crash: a test's servers
/// (Xvfb, openbox) left behind would hold its output open and keep the test runner waiting.
void endWithThisProcess(QProcess &process);

/// Starts `program` (a server that announces itself on standard output; `endWithThisProcess`) and
/// returns the first line it prints, trimmed; empty, with `error` set, when it did not start or said
/// nothing in 10 s.
QByteArray startAndReadFirstLine(QProcess &process, const QString &program, const QStringList &args, QString *error);

/// Asks `process` to end, and kills it when it does not within 3 s.
void endProcess(QProcess &process);

/// Compositors (sway refuses root) and their clients run as the unprivileged `nobody` when the
/// tests run as root; as this process's user otherwise.
bool runningAsRoot();
/// Hands `path` to that user when the tests run as root; false when it could not.
bool giveToSessionUser(const QString &path);
/// Starts `program` with `args` as that user (through setpriv when root), in the environment set on
/// `process`.
void startAsSessionUser(QProcess &process, const QString &program, const QStringList &args);

} // namespace lumack::test
