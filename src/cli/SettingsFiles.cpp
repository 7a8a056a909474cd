#include "cli/SettingsFiles.h"

#include "signals/AtomicFile.h"

#include <QCoreApplication>
#include <QStandardPaths>

namespace lumack::cli {

QStringList settingsFiles()
{
    const QString organization = QCoreApplication::organizationName();
    const QString application = QCoreApplication::applicationName();
    QStringList files;
    for (const QString &folder : QStandardPaths::standardLocations(QStandardPaths::GenericConfigLocation)) {
        files << folder + u'/' + organization + u'/' + application + QStringLiteral(".conf")
              << folder + u'/' + organization + QStringLiteral(".conf");
    }
    return files;
}

QString settingsFileProblem(const QStringList &files)
{
    for (const QString &file : files) {
        const signals::OwnFileReading reading = signals::readOwnFile(file, kMaxSettingsFileBytes);
        if (!reading.problem.isEmpty())
            return QStringLiteral("the settings file %1 cannot be used (%2); only a regular file of at most %3 "
                                  "bytes is read there")
                .arg(file, reading.problem)
                .arg(kMaxSettingsFileBytes);
    }
    return {};
}

} // namespace lumack::cli
