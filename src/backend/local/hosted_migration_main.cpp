#include "backend/local/HostedMigration.h"

#include <QFile>

#include <cstdio>

// Writes the hosted project's migration to the file named by the one argument, or to standard
// output without one. Exit status 1 when the file cannot be written.
int main(int argc, char **argv)
{
    const QByteArray sql = lumack::backend::local::hostedMigrationSql().toUtf8();
    if (argc < 2) {
        std::fwrite(sql.constData(), 1, static_cast<std::size_t>(sql.size()), stdout);
        return 0;
    }
    QFile file(QString::fromLocal8Bit(argv[1]));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(sql) != sql.size()) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
