#include "app/Cli.h"

#include <QCoreApplication>

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("lumack"));
    QCoreApplication::setOrganizationName(QStringLiteral("Lumack"));
    QCoreApplication::setApplicationVersion(QStringLiteral(LUMACK_VERSION));
    return lumack::app::runCli(QCoreApplication::arguments());
}
