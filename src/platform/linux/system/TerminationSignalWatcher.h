#pragma once

#include "platform/TerminationWatcher.h"

#include <QSocketNotifier>

#include <memory>

namespace lumack::platform {

/// SIGTERM and SIGINT turned into a Qt signal on the main thread (through a self-pipe written by
/// the async-signal-safe handler). While an instance exists the process no longer ends by default
/// on those signals: whoever receives `terminationRequested` must quit. Only one instance in the
/// process can own the handlers; a second one watches nothing (`isWatching` false). The previous
/// handlers come back when the owning instance is destroyed.
class TerminationSignalWatcher final : public TerminationWatcher
{
    Q_OBJECT

public:
    explicit TerminationSignalWatcher(QObject *parent = nullptr);
    ~TerminationSignalWatcher() override;

    bool isWatching() const override { return m_owner; }

private:
    void onReadable();

    bool m_owner = false;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

} // namespace lumack::platform
