#include "platform/linux/system/ClockSetWatcherTimerfd.h"

#include "signals/Logging.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <sys/timerfd.h>
#include <unistd.h>

namespace lumack::platform {

ClockSetWatcherTimerfd::ClockSetWatcherTimerfd(QObject *parent)
    : QObject(parent)
{
    m_fd = ::timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC);
    if (m_fd < 0 || !arm()) {
        logging::info(lcPlatform(), "SystemEvents",
            QStringLiteral("cannot watch the wall clock (%1); clock changes are not seen")
                .arg(QString::fromLocal8Bit(std::strerror(errno))));
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
        return;
    }
    m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &ClockSetWatcherTimerfd::onReadable);
}

ClockSetWatcherTimerfd::~ClockSetWatcherTimerfd()
{
    m_notifier.reset();
    if (m_fd >= 0)
        ::close(m_fd);
}

bool ClockSetWatcherTimerfd::arm()
{
    // An absolute expiry no real clock reaches; only the cancellation is of interest.
    itimerspec far {};
    far.it_value.tv_sec = static_cast<time_t>(INT32_MAX) * 8;
    return ::timerfd_settime(m_fd, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &far, nullptr) == 0;
}

void ClockSetWatcherTimerfd::onReadable()
{
    std::uint64_t expirations = 0;
    const ssize_t got = ::read(m_fd, &expirations, sizeof expirations);
    if (got < 0 && errno == ECANCELED) {
        // Re-arming before emitting keeps a change made by a slot from going unseen.
        arm();
        Q_EMIT clockChanged();
        return;
    }
    if (got >= 0)
        arm();
}

} // namespace lumack::platform
