#include "backend/local/LocalBackend.h"
#include "signals/ClientIds.h"
#include "support/AwaitTask.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>

namespace {

using namespace lumack;

struct Outcome
{
    int status = -1;
    QByteArray out;
    QByteArray err;
};

Outcome runLumack(const QStringList &arguments, const QString &stdinFile = {},
    const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(environment);
    if (!stdinFile.isEmpty())
        process.setStandardInputFile(stdinFile);
    process.start(QStringLiteral(LUMACK_BINARY), arguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit)
        return {};
    return { process.exitCode(), process.readAllStandardOutput(), process.readAllStandardError() };
}

/// This process's environment without a display, a Supabase project or a data folder of its own:
/// the program then records into, and reports from, the local store of its `--data-dir`.
QProcessEnvironment localAndWithoutADisplay()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : { "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "LUMACK_SUPABASE_URL",
             "LUMACK_SUPABASE_ANON_KEY", "LUMACK_DATA_DIR" })
        environment.remove(QLatin1StringView(name));
    return environment;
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
// Only a command line without any command starts the tray; an empty or unknown word is a usage error,
// also where no desktop could show a tray.
TEST(LumackProgram, AnEmptyOrUnknownCommandGetsTheUsageAndStatusTwo)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : { "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM" })
        environment.remove(QLatin1StringView(name));
    for (const QString &command : { QString(), u"--bogus"_qs, u" "_qs }) {
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral(LUMACK_BINARY), { command });
        ASSERT_TRUE(process.waitForFinished(60000)) << '"' << command.toStdString() << '"';
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << '"' << command.toStdString() << '"';
        EXPECT_EQ(process.exitCode(), 2) << '"' << command.toStdString() << '"';
        const QByteArray errors = process.readAllStandardError();
        EXPECT_TRUE(errors.startsWith("lumack: unknown command")) << errors.toStdString();
        EXPECT_TRUE(errors.contains("Usage: lumack")) << errors.toStdString();
    }
}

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

/// The program's environment for a command that reads the embedded store: no display, no
/// Supabase project, Berlin time, the settings in `home`'s "config" folder.
QProcessEnvironment berlinWithoutDisplay(const QTemporaryDir &home)
{
    QProcessEnvironment environment = localAndWithoutADisplay();
    environment.insert(QStringLiteral("TZ"), QStringLiteral("Europe/Berlin"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    return environment;
}

/// Writes one ended usage session of the store's owner to the embedded store of `data`, whose
/// owner is kept in `settings` (the program's settings file).
void recordSession(const QString &data, QSettings &settings, const char *start, const char *end)
{
    backend::LocalBackend store(data + QStringLiteral("/local.sqlite"), settings);
    const QString owner = signals::uuidText(test::awaitTask(store.currentSession()).userId);
    test::awaitTask(store.upsert({ QStringLiteral("computer_sessions"),
        QJsonArray {
            QJsonObject { { QStringLiteral("user_id"), owner }, { QStringLiteral("device_id"), QStringLiteral("D") },
                { QStringLiteral("client_id"), QStringLiteral("0C1E0000-0000-4000-8000-000000000001") },
                { QStringLiteral("started_at"), QLatin1StringView(start) },
                { QStringLiteral("ended_at"), QLatin1StringView(end) }, { QStringLiteral("is_active"), false } } },
        QStringLiteral("user_id,client_id"), false }));
    settings.sync();
}

// `lumack report` as a user runs it, on the embedded store of a data folder, in Berlin, in
// English, without a display even for the picture.
TEST(LumackProgram, ReportsARecordedDayAsTextAndAsAPictureWithoutADisplay)
{
    QTemporaryDir home;
    const QString data = home.filePath(QStringLiteral("data"));
    const QProcessEnvironment environment = berlinWithoutDisplay(home);
    const auto report = [&](QStringList arguments) {
        return runLumack(
            QStringList { QStringLiteral("--data-dir"), data, QStringLiteral("report") } + arguments, {}, environment);
    };

    // The program's settings file: English, and later the store's owner.
    QSettings settings(home.filePath(QStringLiteral("config/Lumack/lumack.conf")), QSettings::IniFormat);
    settings.setValue(QStringLiteral("AppleLanguages"), QStringList { QStringLiteral("en"), QStringLiteral("ko") });
    settings.sync();

    const Outcome nothing = report({ QStringLiteral("--day"), QStringLiteral("2025-03-03") });
    EXPECT_EQ(nothing.status, 0);
    EXPECT_TRUE(nothing.out.startsWith("No data for Mon 2025-03-03")) << nothing.out.toStdString();
    EXPECT_FALSE(QFile::exists(data + QStringLiteral("/local.sqlite"))) << "a report made the store";

    recordSession(data, settings, "2025-03-03T08:00:00Z", "2025-03-03T10:00:00Z");

    const Outcome text = report({ QStringLiteral("--day"), QStringLiteral("2025-03-03") });
    EXPECT_EQ(text.status, 0);
    EXPECT_TRUE(text.out.contains("Computer use  2 h 00 min")) << text.out.toStdString();
    EXPECT_TRUE(text.out.contains("09:00–11:00  2 h 00 min")) << text.out.toStdString();

    const QString picture = home.filePath(QStringLiteral("day.png"));
    const Outcome png = report({ QStringLiteral("--day"), QStringLiteral("2025-03-03"), QStringLiteral("--format"),
        QStringLiteral("png"), QStringLiteral("--output"), picture });
    EXPECT_EQ(png.status, 0);
    EXPECT_EQ(QImage(picture).width(), 1200);

    EXPECT_EQ(report({ QStringLiteral("--day"), QStringLiteral("2025-02-30") }).status, 2);
}

// `lumack export` as a user runs it: before the first recording there is nothing to export and no
// store is made; then the recorded row, written to a pipe.
TEST(LumackProgram, ExportsTheRecordedRowsOfTheDataFolder)
{
    QTemporaryDir home;
    const QString data = home.filePath(QStringLiteral("data"));
    const QProcessEnvironment environment = berlinWithoutDisplay(home);
    const auto exportRows = [&](QStringList arguments) {
        return runLumack(
            QStringList { QStringLiteral("--data-dir"), data, QStringLiteral("export") } + arguments, {}, environment);
    };
    const Outcome nothing = exportRows({});
    EXPECT_EQ(nothing.status, 0) << nothing.err.toStdString();
    EXPECT_EQ(nothing.out.toStdString(), "");
    EXPECT_FALSE(QFile::exists(data + QStringLiteral("/local.sqlite"))) << "an export made the store";

    QSettings settings(home.filePath(QStringLiteral("config/Lumack/lumack.conf")), QSettings::IniFormat);
    recordSession(data, settings, "2025-03-02T23:30:00Z", "2025-03-03T01:00:00Z");
    // 23:30 UTC on Sunday is half past midnight on Monday in Berlin.
    const Outcome monday = exportRows(
        { QStringLiteral("--day"), QStringLiteral("2025-03-03"), QStringLiteral("--format"), QStringLiteral("csv") });
    EXPECT_EQ(monday.status, 0) << monday.err.toStdString();
    EXPECT_EQ(monday.out.count("\r\n"), 2) << monday.out.toStdString();
    EXPECT_TRUE(monday.out.contains("\r\ncomputer_sessions,")) << monday.out.toStdString();
    const Outcome sunday = exportRows({ QStringLiteral("--day"), QStringLiteral("2025-03-02") });
    EXPECT_EQ(sunday.status, 0) << sunday.err.toStdString();
    EXPECT_EQ(sunday.out.toStdString(), "");

    EXPECT_EQ(exportRows({ QStringLiteral("--day"), QStringLiteral("2025-02-30") }).status, 2);
}

// A Supabase URL may carry a user and a password; what the program prints of it never does.
TEST(LumackProgram, PrintsTheSupabaseUrlWithoutItsUserInformation)
{
    QTemporaryDir home;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : { "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "LUMACK_SUPABASE_ANON_KEY" })
        environment.remove(QLatin1StringView(name));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("LUMACK_DATA_DIR"), home.filePath(QStringLiteral("data")));
    // Plain http to another machine is refused, and the refusal names the URL.
    environment.insert(QStringLiteral("LUMACK_SUPABASE_URL"), QStringLiteral("http://someone:hunter2@example.com/"));
    for (const QString &command :
        { QStringLiteral("report"), QStringLiteral("export"), QStringLiteral("--headless") }) {
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral(LUMACK_BINARY), { command });
        ASSERT_TRUE(process.waitForFinished(60000)) << command.toStdString();
        EXPECT_NE(process.exitCode(), 0) << command.toStdString();
        const QByteArray printed = process.readAllStandardOutput() + process.readAllStandardError();
        EXPECT_TRUE(printed.contains("\"http://example.com/\""))
            << command.toStdString() << ": " << printed.toStdString();
        EXPECT_FALSE(printed.contains("hunter2")) << command.toStdString() << ": " << printed.toStdString();
        EXPECT_FALSE(printed.contains("someone")) << command.toStdString() << ": " << printed.toStdString();
    }
}

// A local owner id that is no UUID, while the store holds records, is named by `status`, and stops
// the recorder and the report before anything is recorded for somebody else.
TEST(LumackProgram, ALocalOwnerIdThatCannotBeUsedIsNamedAndStopsTheRecorder)
{
    QTemporaryDir home;
    const QString data = home.filePath(QStringLiteral("data"));
    QProcessEnvironment environment = localAndWithoutADisplay();
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    QSettings settings(home.filePath(QStringLiteral("config/Lumack/lumack.conf")), QSettings::IniFormat);
    recordSession(data, settings, "2025-03-03T08:00:00Z", "2025-03-03T10:00:00Z");
    settings.setValue(QLatin1StringView(backend::LocalBackend::kOwnerIdSettingsKey), QStringLiteral("someone"));
    settings.sync();
    const QByteArray named = "the setting LocalBackend/ownerUserId is not a usable local owner id";

    const Outcome status = runLumack({ QStringLiteral("--data-dir"), data, QStringLiteral("status") }, {}, environment);
    EXPECT_EQ(status.status, 0);
    EXPECT_TRUE(status.out.contains(named + " (a UUID, not all zeros): \"someone\"; the local store holds records"))
        << status.out.toStdString();
    const Outcome headless
        = runLumack({ QStringLiteral("--data-dir"), data, QStringLiteral("--headless") }, {}, environment);
    EXPECT_EQ(headless.status, 1) << headless.out.toStdString();
    EXPECT_TRUE(headless.err.startsWith("lumack: " + named)) << headless.err.toStdString();
    const Outcome report = runLumack({ QStringLiteral("--data-dir"), data, QStringLiteral("report"),
                                         QStringLiteral("--day"), QStringLiteral("2025-03-03") },
        {}, environment);
    EXPECT_EQ(report.status, 1);
    EXPECT_TRUE(report.err.contains(named)) << report.err.toStdString();
    settings.sync();
    EXPECT_EQ(settings.value(QLatin1StringView(backend::LocalBackend::kOwnerIdSettingsKey)).toString(), u"someone");
}

// A settings file that is a FIFO, a device or too large stops every command that reads the
// settings at once with its name, instead of hanging on it or reading without end.
TEST(LumackProgram, ASettingsFileThatIsNoRegularFileStopsEveryCommandAtOnce)
{
    QTemporaryDir home;
    const QString file = home.filePath(QStringLiteral("config/Lumack/lumack.conf"));
    QDir().mkpath(QFileInfo(file).path());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : { "DISPLAY", "WAYLAND_DISPLAY", "LUMACK_SUPABASE_URL", "LUMACK_SUPABASE_ANON_KEY" })
        environment.remove(QLatin1StringView(name));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("LUMACK_DATA_DIR"), home.filePath(QStringLiteral("data")));
    // The tray, on a display of its own that needs no server.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    struct Kind
    {
        const char *label;
        std::function<void()> make;
        const char *problem;
    };
    const Kind kinds[] = {
        { "a FIFO", [&] { ASSERT_EQ(::mkfifo(QFile::encodeName(file).constData(), 0600), 0); }, "not a regular file" },
        { "a link to /dev/zero", [&] { ASSERT_TRUE(QFile::link(u"/dev/zero"_qs, file)); }, "not a regular file" },
        { "a file over the limit", [&] { test::writeFile(file, QByteArray(1024 * 1024 + 1, 'a')); },
            "larger than 1048576 bytes" },
    };
    for (const Kind &kind : kinds) {
        QFile::remove(file);
        kind.make();
        for (const QStringList &command : { QStringList {}, QStringList { QStringLiteral("status") },
                 QStringList { QStringLiteral("--headless") }, QStringList { QStringLiteral("report") },
                 QStringList { QStringLiteral("sign-in"), QStringLiteral("google") } }) {
            const std::string name = kind.label + (u": lumack "_qs + command.join(u' ')).toStdString();
            const Outcome outcome = runLumack(command, {}, environment);
            EXPECT_EQ(outcome.status, 1) << name << ": " << outcome.err.toStdString();
            const std::string line = "lumack: the settings file " + file.toStdString() + " cannot be used ("
                + kind.problem + "); only a regular file of at most 1048576 bytes is read there\n";
            EXPECT_TRUE(outcome.err.toStdString().ends_with(line)) << name << ": " << outcome.err.toStdString();
        }
    }
    EXPECT_EQ(runLumack({ QStringLiteral("--version") }, {}, environment).status, 0);
}

// The GNOME Shell extension lands in the user's data folder, and the one line says how to enable it.
// A Kakao app key that could add MIME types or lines to the desktop's files stops every command
// that would register it, before anything is written.
TEST(LumackProgram, RefusesAKakaoAppKeyThatIsNoKey)
{
    QTemporaryDir home;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : { "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "LUMACK_DATA_DIR" })
        environment.remove(QLatin1StringView(name));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("share")));
    environment.insert(QStringLiteral("LUMACK_SUPABASE_URL"), QStringLiteral("http://127.0.0.1:9"));
    environment.insert(QStringLiteral("LUMACK_SUPABASE_ANON_KEY"), QStringLiteral("anon"));
    QSettings settings(home.filePath(QStringLiteral("config/Lumack/lumack.conf")), QSettings::IniFormat);
    settings.setValue(QStringLiteral("account/kakaoAppKey"), QStringLiteral("abc;x-scheme-handler/http;"));
    settings.sync();
    const QString data = home.filePath(QStringLiteral("data"));
    for (const QStringList &command : { QStringList { QStringLiteral("--headless") },
             QStringList { QStringLiteral("sign-in"), QStringLiteral("kakao") },
             QStringList { QStringLiteral("sign-out") } }) {
        const Outcome outcome
            = runLumack(QStringList { QStringLiteral("--data-dir"), data } + command, {}, environment);
        EXPECT_EQ(outcome.status, 2) << command.join(u' ').toStdString() << ": " << outcome.err.toStdString();
        EXPECT_TRUE(outcome.err.contains("account/kakaoAppKey")) << outcome.err.toStdString();
    }
    EXPECT_FALSE(QDir(home.filePath(QStringLiteral("share/applications"))).exists()) << "a handler entry was written";
}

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
