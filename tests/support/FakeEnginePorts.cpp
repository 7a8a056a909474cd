#include "support/FakeEnginePorts.h"

namespace lumack::test {

void FakeClock::advance(double seconds)
{
    wall = signals::addSeconds(wall, seconds);
    monotonic += seconds;
    awake += seconds;
}

} // namespace lumack::test
