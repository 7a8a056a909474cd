#include "platform/linux/system/ProcessInfo.h"

#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace lumack::platform {

ProcessInfo ProcessInfo::read(pid_t pid)
{
    ProcessInfo info;
    if (pid <= 0)
        return info;
    const QString dir = QStringLiteral("/proc/%1").arg(pid);
    QFile comm(dir + QStringLiteral("/comm"));
    if (comm.open(QIODevice::ReadOnly))
        info.command = QString::fromUtf8(comm.readAll()).trimmed();
    const QString exe = QFileInfo(dir + QStringLiteral("/exe")).symLinkTarget();
    if (!exe.isEmpty())
        info.executableName = QFileInfo(exe).fileName();
    struct stat status
    {
    };
    if (::stat(QFile::encodeName(dir).constData(), &status) == 0)
        info.uid = status.st_uid;
    return info;
}

std::optional<DesktopEntry> desktopEntryOfProcess(DesktopEntryIndex &index, const ProcessInfo &process)
{
    if (auto entry = index.findByProgram(process.executableName))
        return entry;
    return index.findByProgram(process.command);
}

} // namespace lumack::platform
