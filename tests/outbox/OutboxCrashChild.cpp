// Helper process of the outbox crash test: enqueues operations into the outbox file given as the
// first argument, forever, numbering them from the second argument on, and reports the number of
// each operation whose enqueue has returned as one line on standard output. The test kills it
// with SIGKILL at random moments.
#include "OutboxCrashOperations.h"
#include "outbox/OutboxTransport.h"
#include "outbox/SignalOutbox.h"

#include <QStringList>

#include <cstdio>
#include <stdexcept>
#include <unistd.h>

namespace {

class UnreachableTransport final : public lumack::outbox::OutboxTransport
{
public:
    QCoro::Task<void> deliver(lumack::outbox::OutboxOperation) override
    {
        throw std::logic_error("the crash test never drains");
        co_return;
    }
};

} // namespace

int main(int argc, char **argv)
{
    using namespace lumack;
    if (argc != 3) {
        std::fprintf(stderr, "usage: outbox_crash_child FILE FIRST-NUMBER\n");
        return 2;
    }
    UnreachableTransport transport;
    outbox::SignalOutbox outbox(QString::fromLocal8Bit(argv[1]), transport, {}, {});
    const long long first = std::atoll(argv[2]);
    // Bounded so that a child whose parent vanished without closing the pipe still ends.
    for (long long number = first; number < first + 100000; ++number) {
        outbox.enqueue(crashtest::operation(number));
        const QByteArray report = QByteArray::number(number) + '\n';
        if (::write(STDOUT_FILENO, report.constData(), static_cast<size_t>(report.size())) != report.size())
            return 1;
    }
    return 0;
}
