#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace lumack::test {

/// Writes `bytes` to `path` directly (no atomic replace), creating missing folders; aborts the
/// test binary when that fails, since every later assertion would be meaningless.
void writeFile(const QString &path, QByteArrayView bytes);

/// The bytes of `path`; an empty array when it cannot be read.
QByteArray readFile(const QString &path);

/// Names in `folder`, hidden ones included, sorted; "." and ".." left out.
QStringList folderEntries(const QString &folder);

} // namespace lumack::test
