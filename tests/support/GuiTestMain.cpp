#include <QGuiApplication>

#include <gtest/gtest.h>

// The main of test binaries that draw: a QGuiApplication (fonts, painting) on the offscreen
// platform, so they run without a display. Linked in place of the QCoreApplication main.
int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
