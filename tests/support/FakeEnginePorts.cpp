#include "support/FakeEnginePorts.h"

namespace lumack::test {

void FakeClock::advance(double seconds)
{
    wall = signals::addSeconds(wall, seconds);
    monotonic += seconds;
    awake += seconds;
}

signals::ActivitySignalEngine::Dependencies FakeEngineRig::dependencies(
    const QString &journalPath, signals::ClientIdGenerator *ids, std::chrono::milliseconds pollInterval)
{
    return { clock, input, power, frontmost, signals::OpenSessionJournal(journalPath), delivery, heartbeats, paused,
        serverClock, activity, events, [] { return QStringLiteral("DEVICE-1"); }, [this] { return zone; }, ids,
        pollInterval };
}

} // namespace lumack::test
