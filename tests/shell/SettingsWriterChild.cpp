// Writes one list into a settings file, as another run of the application would, and exits:
//   settings_writer FILE KEY VALUE...
#include <QCoreApplication>
#include <QSettings>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() < 4) {
        std::fputs("usage: settings_writer FILE KEY VALUE...\n", stderr);
        return 2;
    }
    QSettings settings(arguments[1], QSettings::IniFormat);
    settings.setValue(arguments[2], arguments.mid(3));
    settings.sync();
    return settings.status() == QSettings::NoError ? 0 : 1;
}
