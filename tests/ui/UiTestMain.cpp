#include "../platform/XServer.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <cstdio>

// The main of the user-interface tests: a private X server (Xvfb with a window manager) for the
// whole run, and a QApplication on it through the xcb platform, so windows are really mapped,
// shown, activated and closed. Closing the last window must not end anything, as in the
// application, whose tray icon is no window.
int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS(); // the build lists the cases; no display needed for that
    lumack::test::XServer server;
    if (server.display().isEmpty()) {
        std::fprintf(stderr, "no private X server: %s\n", qPrintable(server.error()));
        return 1;
    }
    qputenv("DISPLAY", server.display());
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    return RUN_ALL_TESTS();
}
