// The kill loop: a child process enqueues into the outbox and writes the open-session journal
// without pause, reporting each enqueue and each journal write that returned; the loop kills it
// with SIGKILL at a random moment, ROUNDS times over the same folder, and after every kill opens
// outbox and journal through their public interfaces as the next start of the recorder would.
// Every acknowledged enqueue must still be pending (or superseded by a newer one of its key), and
// the journal must be usable and hold the last acknowledged state or the one written after it.
//
// Usage: crash_loop [ROUNDS] [FOLDER]   (default 1000 rounds in a temporary folder)
// Prints one line of counts; exits 1 on any loss or unusable journal, 2 when the child misbehaves.
#include "outbox/OutboxCrashOperations.h"
#include "outbox/OutboxTransport.h"
#include "outbox/SignalOutbox.h"
#include "signals/OpenSessionJournal.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <map>
#include <random>
#include <stdexcept>
#include <thread>
#include <unistd.h>

namespace {

using namespace lumack;

class UnreachableTransport final : public outbox::OutboxTransport
{
public:
    QCoro::Task<void> deliver(outbox::OutboxOperation) override
    {
        throw std::logic_error("the kill loop never drains");
        co_return;
    }
};

QString outboxPath(const QString &folder)
{
    return folder + QStringLiteral("/signals/outbox-pending.jsonl");
}

QString journalPath(const QString &folder)
{
    return folder + QStringLiteral("/signals/usage-session-journal.json");
}

/// The journal state of write number `n`: its number is the last input count.
signals::UsageSessionReducer::State journalState(long long n)
{
    signals::UsageSessionReducer::State state;
    state.lastInputCount = static_cast<std::uint64_t>(n);
    state.timeZoneIdentifier = QStringLiteral("Asia/Seoul");
    state.lastTickWall = signals::Instant(std::chrono::seconds(1740820500 + n));
    state.lastTickMonotonic = 5000.0 + static_cast<double>(n);
    return state;
}

bool report(char what, long long number)
{
    const QByteArray line = what + (' ' + QByteArray::number(number)) + '\n';
    return ::write(STDOUT_FILENO, line.constData(), static_cast<size_t>(line.size())) == line.size();
}

/// Enqueues operation after operation and writes the journal after every third, from `first` on.
int child(const QString &folder, long long first)
{
    UnreachableTransport transport;
    outbox::SignalOutbox outbox(outboxPath(folder), transport, {}, {});
    const signals::OpenSessionJournal journal(journalPath(folder));
    // Bounded so that a child whose parent vanished without closing the pipe still ends.
    for (long long number = first; number < first + 100000; ++number) {
        outbox.enqueue(crashtest::operation(number));
        if (!report('e', number))
            return 1;
        if (number % 3 == 0) {
            journal.write(journalState(number));
            if (!report('j', number))
                return 1;
        }
    }
    return 0;
}

struct Totals
{
    int kills = 0;
    long long acknowledged = 0; ///< enqueues reported as returned
    int midRewrite = 0; ///< kills that left a write's temporary file behind
    int lost = 0; ///< acknowledged operations missing after a restart
    int older = 0; ///< keys holding an operation older than the last acknowledged one
    int journalUnusable = 0;
    int journalBehind = 0; ///< journal older than its last acknowledged write
};

/// Files in the signals folder other than the outbox and the journal: temporaries of cut writes.
QSet<QString> temporaries(const QString &folder)
{
    QSet<QString> found;
    const QStringList names
        = QDir(folder + QStringLiteral("/signals")).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
        if (name != u"outbox-pending.jsonl" && name != u"usage-session-journal.json")
            found.insert(name);
    }
    return found;
}

int loop(int rounds, const QString &folder)
{
    const unsigned seed = std::random_device {}();
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> pauseUs(0, 40'000);
    std::map<QString, long long> acknowledgedByKey;
    long long lastJournal = -1;
    long long next = 0;
    Totals totals;
    UnreachableTransport transport;
    QSet<QString> leftBefore; // temporaries already there before this round's child started

    for (int round = 0; round < rounds; ++round) {
        QProcess process;
        process.start(
            QCoreApplication::applicationFilePath(), { QStringLiteral("--child"), folder, QString::number(next) });
        if (!process.waitForStarted(10000) || !process.waitForReadyRead(10000)) {
            std::fprintf(
                stderr, "round %d: the child did not start: %s\n", round, process.readAllStandardError().constData());
            return 2;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(pauseUs(random)));
        process.kill();
        process.waitForFinished(10000);
        if (process.exitStatus() != QProcess::CrashExit) {
            std::fprintf(stderr, "round %d: the child ended on its own\n", round);
            return 2;
        }
        ++totals.kills;
        const QSet<QString> left = temporaries(folder);
        totals.midRewrite += (left - leftBefore).isEmpty() ? 0 : 1;

        // A report cut short by the kill does not count: that write is unacknowledged.
        long long lastEnqueued = next - 1;
        const QByteArray reports = process.readAllStandardOutput();
        for (const QByteArray &line : reports.first(reports.lastIndexOf('\n') + 1).split('\n')) {
            if (line.size() < 3)
                continue;
            const long long number = line.mid(2).toLongLong();
            if (line[0] == 'e') {
                lastEnqueued = number;
                acknowledgedByKey[crashtest::key(number)] = number;
                ++totals.acknowledged;
            } else {
                lastJournal = number;
            }
        }

        // The next start: the outbox and the journal as the recorder opens them.
        const outbox::SignalOutbox reopened(outboxPath(folder), transport, {}, {});
        std::map<QString, long long> pending;
        long long highest = lastEnqueued;
        for (const outbox::OutboxOperation &operation : reopened.pending()) {
            const auto number = crashtest::number(operation);
            if (!number || operation.payload != crashtest::payload(*number)) {
                std::fprintf(stderr, "round %d: a pending operation is damaged\n", round);
                return 1;
            }
            pending[operation.dedupKey] = *number;
            highest = std::max(highest, *number);
        }
        for (const auto &[key, number] : acknowledgedByKey) {
            const auto found = pending.find(key);
            if (found == pending.end())
                ++totals.lost;
            else if (found->second < number)
                ++totals.older;
        }
        const signals::OpenSessionJournal::Reading reading = signals::OpenSessionJournal(journalPath(folder)).inspect();
        if (lastJournal >= 0 || reading.outcome != signals::OpenSessionJournal::Reading::Outcome::Missing) {
            if (reading.outcome != signals::OpenSessionJournal::Reading::Outcome::Ok)
                ++totals.journalUnusable;
            else if (static_cast<long long>(reading.state->lastInputCount) < lastJournal
                || *reading.state != journalState(static_cast<long long>(reading.state->lastInputCount)))
                ++totals.journalBehind;
        }
        if (totals.lost + totals.older + totals.journalUnusable + totals.journalBehind > 0) {
            std::fprintf(stderr, "round %d (seed %u): acknowledged work lost\n", round, seed);
            break;
        }
        next = highest + 1;
        leftBefore = temporaries(folder);
    }
    std::printf("kills %d, acknowledged enqueues %lld, kills inside a rewrite %d, lost %d, older %d, "
                "journal unusable %d, journal behind %d\n",
        totals.kills, totals.acknowledged, totals.midRewrite, totals.lost, totals.older, totals.journalUnusable,
        totals.journalBehind);
    return totals.lost + totals.older + totals.journalUnusable + totals.journalBehind > 0 ? 1 : 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    if (arguments.size() == 3 && arguments[0] == u"--child")
        return child(arguments[1], arguments[2].toLongLong());
    bool ok = true;
    const int rounds = arguments.isEmpty() ? 1000 : arguments[0].toInt(&ok);
    if (!ok || rounds <= 0 || arguments.size() > 2) {
        std::fprintf(stderr, "usage: crash_loop [ROUNDS] [FOLDER]\n");
        return 2;
    }
    QTemporaryDir scratch;
    return loop(rounds, arguments.size() == 2 ? arguments[1] : scratch.path());
}
