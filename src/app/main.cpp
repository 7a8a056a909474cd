#include "app/Cli.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include <memory>

int main(int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    std::unique_ptr<QCoreApplication> application;
    if (lumack::app::commandDraws(arguments)) {
        // Pictures are drawn into files and never shown, so no display is needed or used.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        application = std::make_unique<QGuiApplication>(argc, argv);
    } else {
        application = std::make_unique<QCoreApplication>(argc, argv);
    }
    QCoreApplication::setApplicationName(QStringLiteral("lumack"));
    QCoreApplication::setOrganizationName(QStringLiteral("Lumack"));
    QCoreApplication::setApplicationVersion(QStringLiteral(LUMACK_VERSION));
    return lumack::app::runCli(QCoreApplication::arguments());
}
