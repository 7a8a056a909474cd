#include "support/FakeSleeper.h"

namespace lumack::test {

outbox::SignalOutbox::Sleeper FakeSleeper::function()
{
    return [this](double seconds) -> QCoro::Task<void> {
        m_waits.push_back(seconds);
        if (onSleep)
            onSleep();
        co_return;
    };
}

} // namespace lumack::test
