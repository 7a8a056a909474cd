#include "RegistrableProgram.h"

#include "platform/linux/desktop/RegisteredProgram.h"

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>

#include <pwd.h>
#include <unistd.h>

namespace lumack::test {

std::unique_ptr<QTemporaryDir> privateTemporaryDir()
{
    const passwd *user = ::getpwuid(::getuid());
    const QString cache = QFile::decodeName(user ? user->pw_dir : "/") + QStringLiteral("/.cache");
    if (!QDir(cache).exists()) {
        QDir().mkpath(cache);
        QFile::setPermissions(cache, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    auto folder = std::make_unique<QTemporaryDir>(cache + QStringLiteral("/lumack-test-XXXXXX"));
    return folder->isValid() ? std::move(folder) : nullptr;
}

QString registrableProgram(const QString &program)
{
    const QStringList searchPath
        = QProcessEnvironment::systemEnvironment().value(QStringLiteral("PATH")).split(u':', Qt::SkipEmptyParts);
    if (platform::registeredProgram(program, searchPath).refusal.isEmpty())
        return program;
    static const std::unique_ptr<QTemporaryDir> folder = privateTemporaryDir();
    if (!folder)
        return program;
    const QString copy = folder->filePath(QFileInfo(program).fileName());
    if (!QFile::exists(copy) && !QFile::copy(program, copy))
        return program;
    QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return copy;
}

} // namespace lumack::test
