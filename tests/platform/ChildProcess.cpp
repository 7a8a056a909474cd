#include "ChildProcess.h"

#include <QElapsedTimer>
#include <QFile>

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace lumack::test {

void endWithThisProcess(QProcess &process)
{
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
}

QByteArray startAndReadFirstLine(QProcess &process, const QString &program, const QStringList &args, QString *error)
{
    endWithThisProcess(process);
    process.start(program, args);
    if (!process.waitForStarted(5000)) {
        *error = program + QStringLiteral(" did not start: ") + process.errorString();
        return {};
    }
    QByteArray output;
    QElapsedTimer waited;
    waited.start();
    while (!output.contains('\n') && waited.elapsed() < 10000 && process.state() == QProcess::Running) {
        process.waitForReadyRead(200);
        output += process.readAllStandardOutput();
    }
    if (!output.contains('\n')) {
        *error
            = program + QStringLiteral(" printed nothing: ") + QString::fromLocal8Bit(process.readAllStandardError());
        return {};
    }
    return output.left(output.indexOf('\n')).trimmed();
}

void endProcess(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(3000)) {
        process.kill();
        process.waitForFinished(3000);
    }
}

bool runningAsRoot()
{
    return ::geteuid() == 0;
}

bool giveToSessionUser(const QString &path)
{
    constexpr uid_t kNobody = 65534;
    return !runningAsRoot() || ::chown(QFile::encodeName(path).constData(), kNobody, kNobody) == 0;
}

void startAsSessionUser(QProcess &process, const QString &program, const QStringList &args)
{
    if (!runningAsRoot()) {
        process.start(program, args);
        return;
    }
    process.start(QStringLiteral("setpriv"),
        QStringList { QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
            QStringLiteral("--clear-groups"), program }
            + args);
}

} // namespace lumack::test
