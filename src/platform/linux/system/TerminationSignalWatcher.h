#pragma once

#include "platform/TerminationWatcher.h"

#include <QSocketNotifier>

#include <memory>

namespace lumack::platform {

/// SIGTERM and SIGINT turned into a Qt signal on the main thread, through a self-pipe of its own
/// that the async-signal-safe handler writes. While an instance exists the process no longer ends
/// by default on those signals: whoever receives `terminationRequested` must quit. Every instance
/// alive at a signal hears it (at most `kMaxWatchers` at once; a further one watches nothing).
///
/// Without `holdTerminationRequests` the first instance installs the handlers and the last one to
/// go puts the previous handlers back; after it, the handlers stay and a signal no instance hears
/// ends the process with exit status 0. Main thread only.
class TerminationSignalWatcher final : public TerminationWatcher
{
    Q_OBJECT

public:
    static constexpr int kMaxWatchers = 8;

    explicit TerminationSignalWatcher(QObject *parent = nullptr);
    ~TerminationSignalWatcher() override;

    bool isWatching() const override { return m_slot >= 0; }

private:
    void onReadable();

    int m_slot = -1;
    int m_pipe[2] = { -1, -1 };
    std::unique_ptr<QSocketNotifier> m_notifier;
};

} // namespace lumack::platform
