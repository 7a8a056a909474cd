#pragma once

#include "signals/MeetingPorts.h"

#include <QString>

#include <sys/types.h>
#include <unistd.h>

#include <string>
#include <unordered_map>
#include <vector>

namespace lumack::platform {

/// A camera is in use when some process of this user holds a video capture device ("video0",
/// "video1", ... in the device folder) open, as the process table's open-file links show.
///
/// Reading every open file of every process is too slow for each sample, so the probe watches the
/// device nodes with inotify and reads the process table again only after a device was opened or
/// closed (a process ending closes its files), or a device appeared or went; otherwise it answers
/// what the last reading found. Where a device cannot be watched, every question reads the table.
///
/// Nothing is watched before the first question. Used on one thread (the main thread).
class CameraProbeProcfs final : public signals::CameraProbe
{
public:
    struct Sources
    {
        QString deviceFolder = QStringLiteral("/dev");
        QString processFolder = QStringLiteral("/proc");
        /// Whose processes count: the real user id of this process unless told otherwise.
        uid_t user = ::getuid();
    };

    CameraProbeProcfs();
    explicit CameraProbeProcfs(Sources sources);
    ~CameraProbeProcfs() override;

    CameraProbeProcfs(const CameraProbeProcfs &) = delete;
    CameraProbeProcfs &operator=(const CameraProbeProcfs &) = delete;

    bool isCameraInUse() override;

    /// Reads the device folder and the process table now, whatever the watch says.
    bool scanNow();

private:
    void startWatching();
    void listDevices();
    /// Reads what the watch reported; true when something may have changed the answer.
    bool drainChanges();
    bool deviceHeldOpen() const;

    std::string m_deviceFolder;
    std::string m_processFolder;
    uid_t m_user;
    int m_inotify = -1;
    int m_folderWatch = -1;
    /// Device paths as the open-file links name them, by watch descriptor (-1: not watched).
    std::unordered_map<int, std::string> m_watched;
    std::vector<std::string> m_devices;
    bool m_started = false;
    bool m_everyDeviceWatched = false;
    bool m_stale = true;
    bool m_lastAnswer = false;
};

} // namespace lumack::platform
