#include "platform/linux/system/TerminationSignalWatcher.h"

#include "signals/Logging.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace lumack::platform {
namespace {

constexpr int kSignals[] = { SIGTERM, SIGINT };
/// The write ends of the live watchers' pipes; -1 for a free slot. Read by the handler.
std::atomic<int> g_watchers[TerminationSignalWatcher::kMaxWatchers] = { -1, -1, -1, -1, -1, -1, -1, -1 };
/// The handlers stay for the process's life, and a signal nobody hears ends it with status 0.
std::atomic<bool> g_held { false };
bool g_installed = false;
int g_liveWatchers = 0;
struct sigaction g_previous[std::size(kSignals)];

extern "C" void onTerminationSignal(int signalNumber)
{
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    bool heard = false;
    for (const std::atomic<int> &watcher : g_watchers) {
        const int fd = watcher.load();
        if (fd >= 0) {
            [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
            heard = true;
        }
    }
    if (!heard && g_held.load())
        ::_exit(0);
    errno = savedErrno;
}

void installHandlers()
{
    if (g_installed)
        return;
    g_installed = true;
    struct sigaction action
    {
    };
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < std::size(kSignals); ++i)
        ::sigaction(kSignals[i], &action, &g_previous[i]);
}

} // namespace

void holdTerminationRequests()
{
    g_held = true;
    installHandlers();
}

TerminationSignalWatcher::TerminationSignalWatcher(QObject *parent)
    : TerminationWatcher(parent)
{
    if (::pipe2(m_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        logging::info(lcPlatform(), "SystemEvents", QStringLiteral("cannot watch termination signals"));
        return;
    }
    for (int slot = 0; slot < kMaxWatchers && m_slot < 0; ++slot) {
        int free = -1;
        if (g_watchers[slot].compare_exchange_strong(free, m_pipe[1]))
            m_slot = slot;
    }
    if (m_slot < 0) {
        logging::info(lcPlatform(), "SystemEvents",
            QStringLiteral("too many watchers of termination signals; this one hears none"));
        return;
    }
    m_notifier = std::make_unique<QSocketNotifier>(m_pipe[0], QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &TerminationSignalWatcher::onReadable);
    ++g_liveWatchers;
    installHandlers();
}

TerminationSignalWatcher::~TerminationSignalWatcher()
{
    if (m_slot >= 0) {
        g_watchers[m_slot] = -1;
        if (--g_liveWatchers == 0 && !g_held && g_installed) {
            for (std::size_t i = 0; i < std::size(kSignals); ++i)
                ::sigaction(kSignals[i], &g_previous[i], nullptr);
            g_installed = false;
        }
    }
    m_notifier.reset();
    for (const int fd : m_pipe) {
        if (fd >= 0)
            ::close(fd);
    }
}

void TerminationSignalWatcher::onReadable()
{
    unsigned char byte = 0;
    while (::read(m_pipe[0], &byte, 1) == 1)
        Q_EMIT terminationRequested(byte);
}

} // namespace lumack::platform
