#pragma once

// The recorder as a person runs it: `lumack --headless` on a private desktop with the embedded
// local store, in a data folder of its own; shared by the end-to-end recorder tests.

#include "platform/XServer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <memory>

namespace lumack::cli {

using test::eventually;

/// One data folder; runs the recorder on the private desktop a derived fixture provides.
class RecorderFixture : public ::testing::Test
{
protected:
    QTemporaryDir home;

    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        QDir(home.path()).mkpath(QStringLiteral("config"));
        QDir(home.path()).mkpath(QStringLiteral("apps"));
    }

    /// The session the recorder runs in: its display variables.
    virtual void addDesktop(QProcessEnvironment &environment) const = 0;

    QString dataDir() const { return home.filePath(QStringLiteral("data")); }

    /// Starts `lumack --headless` on the data folder and waits until it records.
    std::unique_ptr<QProcess> startRecorder()
    {
        m_output.clear();
        auto process = launchRecorder();
        EXPECT_TRUE(eventually([&] { return output(*process).contains("recording for user"); }, 15000))
            << output(*process).toStdString();
        return process;
    }

    /// Starts `lumack --headless` on the data folder, standard error merged into standard output.
    std::unique_ptr<QProcess> launchRecorder()
    {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        addDesktop(environment);
        environment.insert(QStringLiteral("LUMACK_DATA_DIR"), dataDir());
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("apps")));
        environment.insert(QStringLiteral("XDG_DATA_DIRS"), home.filePath(QStringLiteral("apps")));
        environment.remove(QStringLiteral("LUMACK_SUPABASE_URL"));
        environment.remove(QStringLiteral("LUMACK_SUPABASE_ANON_KEY"));
        process->setProcessEnvironment(environment);
        process->setProcessChannelMode(QProcess::MergedChannels);
        startProcess(*process, { QStringLiteral("--headless") });
        EXPECT_TRUE(process->waitForStarted());
        return process;
    }

    QByteArray output(QProcess &process)
    {
        m_output += process.readAll();
        return m_output;
    }

    /// Uses the computer about once a second for `seconds`, on whatever window is active.
    void useTheComputerFor(int seconds)
    {
        QElapsedTimer elapsed;
        elapsed.start();
        while (elapsed.elapsed() < seconds * 1000) {
            input();
            eventually([] { return false; }, 1000);
        }
    }

    /// One small input on the desktop.
    virtual void input() = 0;

    /// Starts the built program with `args` in the environment already set on `process`; as this
    /// user unless a desktop needs its own.
    virtual void startProcess(QProcess &process, const QStringList &args)
    {
        process.start(QStringLiteral(LUMACK_BINARY), args);
    }

    void terminate(QProcess &process)
    {
        ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
        ASSERT_TRUE(process.waitForFinished(20000)) << output(process).toStdString();
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 0) << output(process).toStdString();
    }

    QJsonArray rows(const QString &table);
    /// The `bundleId` and `appName` of each focus row, in the store's order.
    QList<std::pair<QString, QString>> focusRows();

    /// Uses the first application for 42 s (the first poll, at 30 s, opens the session, focus and
    /// presence), then `switchApplication` and the second for 28 s (the poll at 60 s closes the first
    /// one's focus segment), then terminates the recorder and checks what it recorded.
    void recordTwoApplications(const std::function<void()> &switchApplication, const QStringList &expectedFocus);

private:
    QByteArray m_output;
};

/// Seconds from `row`'s `from` instant to its `to` instant.
double seconds(const QJsonObject &row, const char *from, const char *to);

} // namespace lumack::cli
