#pragma once

#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace lumack::test {

/// A new, empty folder that only this user can change: under the home folder's ".cache" (from the
/// password database, whatever $HOME a test set), removed with the returned object. Desktop entries
/// refuse to name a program in a folder another user could replace, such as anything under /tmp, so
/// a test that registers a program keeps it here, wherever the build tree lies.
std::unique_ptr<QTemporaryDir> privateTemporaryDir();

/// `program` when the desktop may register it where it lies; else a copy of it in a private
/// folder, made once per test process and removed at its end. For tests whose program (the built
/// `lumack`) registers itself as the URL handler or at login, and must run from a place the rules
/// accept, such as a build tree under /tmp.
QString registrableProgram(const QString &program);

} // namespace lumack::test
