// An instance of an application that follows the single-instance rule, for the tests: announces its
// launch on the session bus (DBUS_SESSION_BUS_ADDRESS) as "<applicationId> <siblingId>" given in its
// arguments, prints "ready <pid> <unique bus name>", then prints "announcement" for each launch it is
// told of and "sigterm" for each terminate request. The line "leave" on its standard input makes it
// leave the bus while the process goes on ("left"), as a process that took over a freed pid would
// be. It never quits on its own, so the test sees both ways of being told; the test ends it.

#include "platform/linux/dbus/SiblingAnnouncerDBus.h"
#include "signals/Logging.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <memory>

#include <sys/signalfd.h>
#include <unistd.h>

namespace {

void say(const QByteArray &line)
{
    std::fputs((line + '\n').constData(), stdout);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    // Blocked before any thread starts, so SIGTERM only ever reaches the signalfd.
    sigset_t terminate;
    sigemptyset(&terminate);
    sigaddset(&terminate, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &terminate, nullptr);
    const int signals = ::signalfd(-1, &terminate, SFD_CLOEXEC);

    QCoreApplication application(argc, argv);
    // Standard output carries only the lines the test reads.
    lumack::logging::setSink(
        [](QtMsgType, const QString &line) { std::fputs((line.toLocal8Bit() + '\n').constData(), stderr); });
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 3 || signals < 0) {
        say("usage: sibling_announcer_child <applicationId> <siblingId>");
        return 2;
    }
    QSocketNotifier notifier(signals, QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, [signals] {
        signalfd_siginfo info;
        if (::read(signals, &info, sizeof info) == sizeof info)
            say("sigterm");
    });
    const QString busName = QStringLiteral("instance");
    // Every copy of the connection goes at "leave": the connection closes only with its last one.
    auto bus = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(QDBusConnection::SessionBus, busName));
    const QByteArray uniqueName = bus->baseService().toLatin1();
    auto announcer = std::make_unique<lumack::platform::SiblingAnnouncerDBus>(*bus, args.at(1), args.at(2));
    QObject::connect(
        announcer.get(), &lumack::platform::InstanceAnnouncements::otherInstanceLaunched, [] { say("announcement"); });
    announcer->announceLaunch();
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[64];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0) {
            input.setEnabled(false);
            return;
        }
        if (!QByteArray(buffer, got).startsWith("leave") || !announcer)
            return;
        announcer.reset();
        bus.reset();
        QDBusConnection::disconnectFromBus(busName);
        say("left");
    });
    say("ready " + QByteArray::number(QCoreApplication::applicationPid()) + ' ' + uniqueName);
    return application.exec();
}
