// An instance of an application that follows the single-instance rule, for the tests: announces its
// launch on the session bus (DBUS_SESSION_BUS_ADDRESS) as "<applicationId> <siblingId>" given in its
// arguments, prints "ready <pid>", then prints "announcement" for each launch it is told of and
// "sigterm" for each terminate request. It never quits on its own, so the test sees both ways of
// being told; the test ends it.

#include "platform/linux/dbus/SiblingAnnouncerDBus.h"
#include "signals/Logging.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>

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
    lumack::platform::SiblingAnnouncerDBus announcer(QDBusConnection::sessionBus(), args.at(1), args.at(2));
    QObject::connect(
        &announcer, &lumack::platform::InstanceAnnouncements::otherInstanceLaunched, [] { say("announcement"); });
    announcer.announceLaunch();
    say("ready " + QByteArray::number(QCoreApplication::applicationPid()));
    return application.exec();
}
