#pragma once

#include <QObject>
#include <QSocketNotifier>

#include <memory>

namespace lumack::platform {

/// The wall clock being set (by the user, NTP stepping it, or a resume that corrects it): a
/// CLOCK_REALTIME timerfd armed far in the future with TFD_TIMER_CANCEL_ON_SET, which the kernel
/// cancels at every discontinuous change. Lives on the main thread; costs no wake-up otherwise.
class ClockSetWatcherTimerfd final : public QObject
{
    Q_OBJECT

public:
    explicit ClockSetWatcherTimerfd(QObject *parent = nullptr);
    ~ClockSetWatcherTimerfd() override;

    bool isWatching() const { return m_fd >= 0; }

Q_SIGNALS:
    void clockChanged();

private:
    bool arm();
    void onReadable();

    int m_fd = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

} // namespace lumack::platform
