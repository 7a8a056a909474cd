#pragma once

#include "platform/linux/desktop/DesktopEntryIndex.h"

#include <QString>

#include <optional>
#include <sys/types.h>

namespace lumack::platform {

/// What /proc tells about a running process. Fields stay empty when the process is gone or the
/// kernel hides them (another user's executable link, for instance).
struct ProcessInfo
{
    QString command; ///< /proc/PID/comm (at most 15 bytes)
    QString executableName; ///< file name of /proc/PID/exe
    std::optional<uid_t> uid;

    static ProcessInfo read(pid_t pid);
};

/// The installed application a running process belongs to: its executable's file name, then its
/// command name, looked up as a desktop entry's program or id.
std::optional<DesktopEntry> desktopEntryOfProcess(DesktopEntryIndex &index, const ProcessInfo &process);

} // namespace lumack::platform
