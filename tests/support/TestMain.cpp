#include <QCoreApplication>

#include <gtest/gtest.h>

// Every test binary gets a QCoreApplication so that event-loop code (timers, sockets, coroutines)
// can run; pure tests simply ignore it.
int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
