// Helper process of the outbox crash test: enqueues operations into the outbox file given as the
// first argument, forever, numbering them from the second argument on, and reports the number of
// each operation whose enqueue has returned as one line on standard output. With "drain" as third
// argument it drains after every enqueue: operations of the delivered keys are delivered (each
// reported as "d <number>" before the delivery returns), the others fail and are given up, so the
// file gets removal lines and operations appended again. The test kills it with SIGKILL at random
// moments.
#include "OutboxCrashOperations.h"
#include "outbox/OutboxTransport.h"
#include "outbox/SignalOutbox.h"

#include <QByteArrayView>
#include <QStringList>

#include <cstdio>
#include <stdexcept>
#include <unistd.h>

namespace {

bool report(const QByteArray &line)
{
    return ::write(STDOUT_FILENO, line.constData(), static_cast<size_t>(line.size())) == line.size();
}

/// Delivers at once, without suspending, so that a drain needs no event loop.
class InstantTransport final : public lumack::outbox::OutboxTransport
{
public:
    QCoro::Task<void> deliver(lumack::outbox::OutboxOperation operation) override
    {
        const auto number = lumack::crashtest::number(operation);
        if (!number || !lumack::crashtest::isDelivered(*number))
            throw std::runtime_error("this key is never delivered");
        if (!report("d " + QByteArray::number(*number) + '\n'))
            throw std::runtime_error("the test has gone");
        co_return;
    }
};

} // namespace

int main(int argc, char **argv)
{
    using namespace lumack;
    if (argc != 3 && !(argc == 4 && QByteArrayView(argv[3]) == "drain")) {
        std::fprintf(stderr, "usage: outbox_crash_child FILE FIRST-NUMBER [drain]\n");
        return 2;
    }
    const bool drains = argc == 4;
    InstantTransport transport;
    // No backoff: an operation that fails is given up at once and moves behind the others.
    outbox::SignalOutbox outbox(QString::fromLocal8Bit(argv[1]), transport, {}, {});
    const long long first = std::atoll(argv[2]);
    // Bounded so that a child whose parent vanished without closing the pipe still ends.
    for (long long number = first; number < first + 100000; ++number) {
        outbox.enqueue(crashtest::operation(number));
        if (!report(QByteArray::number(number) + '\n'))
            return 1;
        if (drains) {
            auto drained = outbox.drain();
            if (!drained.isReady())
                return 3; // the transport never suspends, so neither does the drain
        }
    }
    return 0;
}
