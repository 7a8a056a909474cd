#include "platform/linux/system/TerminationSignalWatcher.h"

#include "signals/Logging.h"

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace lumack::platform {
namespace {

constexpr int kSignals[] = { SIGTERM, SIGINT };
int g_pipe[2] = { -1, -1 };
std::atomic<bool> g_installed { false };
struct sigaction g_previous[2];

extern "C" void onTerminationSignal(int signalNumber)
{
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    [[maybe_unused]] const ssize_t written = ::write(g_pipe[1], &byte, 1);
    errno = savedErrno;
}

} // namespace

TerminationSignalWatcher::TerminationSignalWatcher(QObject *parent)
    : TerminationWatcher(parent)
{
    if (g_installed.exchange(true)) {
        logging::info(
            lcPlatform(), "SystemEvents", QStringLiteral("termination signals are already watched elsewhere"));
        return;
    }
    if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        g_installed = false;
        logging::info(lcPlatform(), "SystemEvents", QStringLiteral("cannot watch termination signals"));
        return;
    }
    m_owner = true;
    m_notifier = std::make_unique<QSocketNotifier>(g_pipe[0], QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &TerminationSignalWatcher::onReadable);
    struct sigaction action
    {
    };
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < std::size(kSignals); ++i)
        ::sigaction(kSignals[i], &action, &g_previous[i]);
}

TerminationSignalWatcher::~TerminationSignalWatcher()
{
    if (!m_owner)
        return;
    for (std::size_t i = 0; i < std::size(kSignals); ++i)
        ::sigaction(kSignals[i], &g_previous[i], nullptr);
    m_notifier.reset();
    ::close(g_pipe[0]);
    ::close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
    g_installed = false;
}

void TerminationSignalWatcher::onReadable()
{
    unsigned char byte = 0;
    while (::read(g_pipe[0], &byte, 1) == 1)
        Q_EMIT terminationRequested(byte);
}

} // namespace lumack::platform
