#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>

#include <chrono>

namespace lumack::test {

/// Runs the event loop until `done` holds or `limit` has passed; returns whether it holds.
template<typename Predicate> bool spinUntil(Predicate done, std::chrono::milliseconds limit = std::chrono::seconds(5))
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < limit.count())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}

} // namespace lumack::test
