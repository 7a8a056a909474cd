#include "ChildProcess.h"

#include <QElapsedTimer>

#include <signal.h>
#include <sys/prctl.h>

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

} // namespace lumack::test
