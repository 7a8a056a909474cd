// Helper of bench/fault-soak.sh: maps one X window per argument ("instance:Class", the WM_CLASS
// it carries) on $DISPLAY and keeps them until it is killed, so that a window manager has
// applications to switch between.
#include "platform/XServer.h"

#include <QCoreApplication>

#include <cstdio>
#include <memory>
#include <vector>

#include <unistd.h>

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const QByteArray display = qgetenv("DISPLAY");
    std::vector<std::unique_ptr<lumack::test::TestWindow>> windows;
    for (const QString &argument : QCoreApplication::arguments().mid(1)) {
        const QStringList parts = argument.split(u':');
        if (parts.size() != 2 || parts[0].isEmpty() || parts[1].isEmpty()) {
            std::fprintf(stderr, "usage: soak_windows instance:Class...\n");
            return 2;
        }
        const QByteArray wmClass = parts[0].toLatin1() + '\0' + parts[1].toLatin1() + '\0';
        windows.push_back(std::make_unique<lumack::test::TestWindow>(display, wmClass));
        if (!windows.back()->ok()) {
            std::fprintf(stderr, "soak_windows: cannot open a window on %s\n", display.constData());
            return 1;
        }
    }
    // No events are selected, so nothing needs reading; SIGTERM ends the process and the server
    // destroys its windows.
    for (;;)
        ::pause();
}
