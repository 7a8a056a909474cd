#include "platform/linux/media/CameraProbeProcfs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace lumack::platform {

namespace {

constexpr uint32_t kDeviceEvents = IN_OPEN | IN_CLOSE;
constexpr uint32_t kFolderEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR;

/// "video" followed by a device number.
bool isVideoDeviceName(const char *name)
{
    if (std::strncmp(name, "video", 5) != 0 || name[5] == '\0')
        return false;
    for (const char *c = name + 5; *c; ++c) {
        if (*c < '0' || *c > '9')
            return false;
    }
    return true;
}

bool isProcessId(const char *name)
{
    if (*name == '\0')
        return false;
    for (const char *c = name; *c; ++c) {
        if (*c < '0' || *c > '9')
            return false;
    }
    return true;
}

/// The folder as open-file links name what lies in it: without symbolic links on the way.
std::string canonicalFolder(const QString &folder)
{
    const QByteArray path = folder.toLocal8Bit();
    std::array<char, PATH_MAX> resolved {};
    if (::realpath(path.constData(), resolved.data()))
        return resolved.data();
    return path.toStdString();
}

/// Closes the directory stream (and the descriptor it was opened on) when it goes.
class DirectoryStream
{
public:
    explicit DirectoryStream(DIR *stream)
        : m_stream(stream)
    { }
    ~DirectoryStream()
    {
        if (m_stream)
            ::closedir(m_stream);
    }
    DirectoryStream(const DirectoryStream &) = delete;
    DirectoryStream &operator=(const DirectoryStream &) = delete;

    explicit operator bool() const { return m_stream != nullptr; }
    dirent *next() { return ::readdir(m_stream); }
    int fd() const { return ::dirfd(m_stream); }

private:
    DIR *m_stream;
};

DIR *openDirectoryAt(int parent, const char *path)
{
    const int fd = ::openat(parent, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    DIR *stream = ::fdopendir(fd);
    if (!stream)
        ::close(fd);
    return stream;
}

} // namespace

CameraProbeProcfs::CameraProbeProcfs()
    : CameraProbeProcfs(Sources {})
{ }

CameraProbeProcfs::CameraProbeProcfs(Sources sources)
    : m_deviceFolder(canonicalFolder(sources.deviceFolder))
    , m_processFolder(sources.processFolder.toLocal8Bit().toStdString())
    , m_user(sources.user)
{ }

CameraProbeProcfs::~CameraProbeProcfs()
{
    if (m_inotify >= 0)
        ::close(m_inotify);
}

void CameraProbeProcfs::startWatching()
{
    m_started = true;
    m_inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_inotify >= 0)
        m_folderWatch = ::inotify_add_watch(m_inotify, m_deviceFolder.c_str(), kFolderEvents);
    listDevices();
}

bool CameraProbeProcfs::isCameraInUse()
{
    if (!m_started)
        startWatching();
    if (m_inotify < 0 || m_folderWatch < 0 || !m_everyDeviceWatched)
        return scanNow();
    if (drainChanges() || m_stale) {
        m_stale = false;
        m_lastAnswer = deviceHeldOpen();
    }
    return m_lastAnswer;
}

bool CameraProbeProcfs::scanNow()
{
    if (!m_started) {
        startWatching();
    } else {
        if (m_inotify >= 0)
            drainChanges();
        listDevices();
    }
    m_stale = false;
    m_lastAnswer = deviceHeldOpen();
    return m_lastAnswer;
}

void CameraProbeProcfs::listDevices()
{
    for (const auto &[watch, path] : m_watched) {
        if (watch >= 0)
            ::inotify_rm_watch(m_inotify, watch);
    }
    m_watched.clear();
    m_devices.clear();
    m_everyDeviceWatched = true;

    DirectoryStream folder(::opendir(m_deviceFolder.c_str()));
    if (!folder)
        return;
    while (const dirent *entry = folder.next()) {
        if (!isVideoDeviceName(entry->d_name))
            continue;
        std::string path = m_deviceFolder + '/' + entry->d_name;
        const int watch = m_inotify >= 0 ? ::inotify_add_watch(m_inotify, path.c_str(), kDeviceEvents) : -1;
        if (watch < 0)
            m_everyDeviceWatched = false;
        else
            m_watched.emplace(watch, path);
        m_devices.push_back(std::move(path));
    }
}

bool CameraProbeProcfs::drainChanges()
{
    bool changed = false;
    bool devicesChanged = false;
    alignas(inotify_event) std::array<char, 4096> buffer;
    for (;;) {
        const ssize_t length = ::read(m_inotify, buffer.data(), buffer.size());
        if (length <= 0)
            break;
        for (ssize_t offset = 0; offset < length;) {
            inotify_event event;
            std::memcpy(&event, buffer.data() + offset, sizeof event);
            const char *name = buffer.data() + offset + sizeof event;
            offset += static_cast<ssize_t>(sizeof event + event.len);
            if (event.mask & IN_Q_OVERFLOW) {
                changed = devicesChanged = true;
            } else if (event.wd == m_folderWatch) {
                if (event.len > 0 && isVideoDeviceName(name))
                    changed = devicesChanged = true;
            } else if (event.mask & kDeviceEvents) {
                // A watch removed by `listDevices` reports only IN_IGNORED, which changes nothing.
                changed = true;
            }
        }
    }
    if (devicesChanged)
        listDevices();
    return changed;
}

bool CameraProbeProcfs::deviceHeldOpen() const
{
    if (m_devices.empty())
        return false;
    DirectoryStream processes(::opendir(m_processFolder.c_str()));
    if (!processes)
        return false;
    std::array<char, PATH_MAX> link {};
    std::string fdFolder;
    while (const dirent *process = processes.next()) {
        if (!isProcessId(process->d_name))
            continue;
        struct stat owner
        {
        };
        if (::fstatat(processes.fd(), process->d_name, &owner, 0) != 0 || owner.st_uid != m_user)
            continue;
        fdFolder.assign(process->d_name).append("/fd");
        // A process that ended meanwhile, or one whose files are not ours to read, holds nothing.
        DirectoryStream files(openDirectoryAt(processes.fd(), fdFolder.c_str()));
        if (!files)
            continue;
        while (const dirent *file = files.next()) {
            if (file->d_name[0] == '.')
                continue;
            const ssize_t length = ::readlinkat(files.fd(), file->d_name, link.data(), link.size());
            if (length < 0 && errno == EACCES)
                break; // the process may list its files but not show where they lead
            if (length <= 0 || link[0] != '/')
                continue;
            for (const std::string &device : m_devices) {
                if (static_cast<std::size_t>(length) == device.size()
                    && std::memcmp(link.data(), device.data(), device.size()) == 0)
                    return true;
            }
        }
    }
    return false;
}

} // namespace lumack::platform
