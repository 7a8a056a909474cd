#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

namespace {

struct Outcome
{
    int status = -1;
    QByteArray out;
};

Outcome runLumack(const QStringList &arguments, const QString &stdinFile = {})
{
    QProcess process;
    if (!stdinFile.isEmpty())
        process.setStandardInputFile(stdinFile);
    process.start(QStringLiteral(LUMACK_BINARY), arguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit)
        return {};
    return { process.exitCode(), process.readAllStandardOutput() };
}

// The built program, as a user runs it: the help, the version and a replay of the sample trace.
TEST(LumackProgram, HelpVersionAndTheSampleReplayExitCleanly)
{
    const Outcome help = runLumack({ QStringLiteral("--help") });
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.out.contains("replay")) << help.out.toStdString();

    const Outcome version = runLumack({ QStringLiteral("--version") });
    EXPECT_EQ(version.status, 0);
    EXPECT_TRUE(version.out.startsWith("lumack ")) << version.out.toStdString();

    const Outcome replay = runLumack({ QStringLiteral("replay"), QStringLiteral("--zone"), QStringLiteral("Asia/Seoul"),
                                         QStringLiteral("--ids"), QStringLiteral("sequential") },
        QStringLiteral(LUMACK_SAMPLE_TRACE));
    EXPECT_EQ(replay.status, 0);
    const QList<QByteArray> lines = replay.out.trimmed().split('\n');
    ASSERT_GT(lines.size(), 2);
    EXPECT_TRUE(lines.first().startsWith(R"({"tick":0,"reducer":"usage","effect":)")) << lines.first().toStdString();
    EXPECT_TRUE(lines.last().startsWith(R"({"final":{"usage":{)")) << lines.last().toStdString();

    EXPECT_EQ(runLumack({ QStringLiteral("frobnicate") }).status, 2);
}

// A pipe hands over whatever the writer has written so far, which splits lines anywhere; every line
// must still be read whole, however slowly and in whatever pieces the bytes come.
TEST(LumackProgram, ReplayReadsWholeLinesFromAPipeFedInSmallPieces)
{
    const QStringList arguments { QStringLiteral("replay"), QStringLiteral("--zone"), QStringLiteral("Asia/Seoul"),
        QStringLiteral("--ids"), QStringLiteral("sequential") };
    const Outcome fromFile = runLumack(arguments, QStringLiteral(LUMACK_SAMPLE_TRACE));
    ASSERT_EQ(fromFile.status, 0);
    QFile trace(QStringLiteral(LUMACK_SAMPLE_TRACE));
    ASSERT_TRUE(trace.open(QIODevice::ReadOnly));
    const QByteArray bytes = trace.readAll();
    ASSERT_GT(bytes.size(), 4 * 97);

    QProcess process;
    process.start(QStringLiteral(LUMACK_BINARY), arguments);
    ASSERT_TRUE(process.waitForStarted());
    QByteArray output;
    for (qsizetype at = 0; at < bytes.size(); at += 97) {
        process.write(bytes.mid(at, 97));
        ASSERT_TRUE(process.waitForBytesWritten(10000));
        QThread::msleep(2);
        output += process.readAllStandardOutput();
    }
    process.closeWriteChannel();
    ASSERT_TRUE(process.waitForFinished(60000));
    output += process.readAllStandardOutput();
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().constData();
    EXPECT_EQ(output, fromFile.out);
}

// The GNOME Shell extension lands in the user's data folder, and the one line says how to enable it.
TEST(LumackProgram, InstallsTheGnomeShellExtensionForTheUser)
{
    QTemporaryDir dataHome;
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_DATA_HOME"), dataHome.path());
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(LUMACK_BINARY), { QStringLiteral("gnome-extension") });
    ASSERT_TRUE(process.waitForFinished(60000));
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    const QByteArray out = process.readAllStandardOutput();
    EXPECT_TRUE(out.contains("gnome-extensions enable focused-window@lumack.app\n")) << out.toStdString();
    EXPECT_EQ(out.count('\n'), 1);
    EXPECT_TRUE(QFile::exists(
        dataHome.filePath(QStringLiteral("gnome-shell/extensions/focused-window@lumack.app/extension.js"))));
}

} // namespace
