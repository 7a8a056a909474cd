#include "platform/linux/desktop/RegisteredProgram.h"
#include "platform/linux/desktop/LoginItemsXdgAutostart.h"
#include "platform/linux/desktop/SchemeHandlerEntry.h"

#include "platform/RegistrableProgram.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace lumack::platform {
namespace {

/// Whether desktop-file-validate accepts the entry at `path`; its complaint otherwise.
std::optional<QString> validatorComplaint(const QString &path)
{
    QProcess validate;
    validate.setProcessChannelMode(QProcess::MergedChannels);
    validate.start(QStringLiteral("desktop-file-validate"), { path });
    if (!validate.waitForFinished(10000))
        return QStringLiteral("desktop-file-validate did not finish");
    const QString output = QString::fromUtf8(validate.readAll()).trimmed();
    if (validate.exitCode() != 0 || !output.isEmpty())
        return output.isEmpty() ? QStringLiteral("exit status %1").arg(validate.exitCode()) : output;
    return std::nullopt;
}

/// Programs in a folder of the build tree, which only its owner can write (the folder the test
/// runs in), and one in the system's shared temporary folder.
class RegistrationRulesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_base);
        if (!QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate")).isEmpty())
            return;
        GTEST_SKIP() << "desktop-file-validate is not installed (scripts/deps.sh installs it)";
    }

    QString base(const QString &relative) const { return m_base->filePath(relative); }

    static void makeProgram(const QString &path)
    {
        test::writeFile(path, "#!/bin/sh\n");
        QFile::setPermissions(
            path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther);
    }

    /// Where the programs that may be registered lie: a folder no other user can change.
    const std::unique_ptr<QTemporaryDir> m_base = test::privateTemporaryDir();
    QTemporaryDir m_shared;
};

// The two entries the application writes for itself follow one rule: the installed program is
// named as the desktop finds it on PATH, any other by its path, and a program another user could
// replace, or whose path no Exec line can carry, is not registered at all.
TEST_F(RegistrationRulesTest, EntriesNameTheInstalledProgramOnPathAnyOtherByPathAndRefuseUnsafeOnes)
{
    ASSERT_TRUE(m_shared.path().startsWith(QDir::tempPath()));
    makeProgram(base(QStringLiteral("usr/bin/lumack")));
    makeProgram(base(QStringLiteral("build/src/lumack")));
    QDir().mkpath(base(QStringLiteral("linked")));
    QFile::link(base(QStringLiteral("build/src/lumack")), base(QStringLiteral("linked/lumack")));
    makeProgram(m_shared.filePath(QStringLiteral("build/lumack")));
    makeProgram(base(QStringLiteral("new\nline/lumack")));
    makeProgram(base(QStringLiteral("tab\there/lumack")));
    makeProgram(base(QStringLiteral("open/lumack")));
    QFile::setPermissions(base(QStringLiteral("open")), QFileDevice::Permissions(0x7777));

    struct Case
    {
        const char *label;
        QString program;
        QString path;
        /// The Exec line's program; empty: nothing may be registered.
        QString exec;
    };
    const QString installedPath = base(QStringLiteral("usr/bin")) + QStringLiteral(":/usr/bin:/bin");
    const Case cases[] = {
        { "the installed program", base(QStringLiteral("usr/bin/lumack")), installedPath, QStringLiteral("lumack") },
        { "a build tree, another program of that name on PATH", base(QStringLiteral("build/src/lumack")), installedPath,
            base(QStringLiteral("build/src/lumack")) },
        { "a build tree that PATH reaches through a link", base(QStringLiteral("build/src/lumack")),
            base(QStringLiteral("linked")) + QStringLiteral(":/usr/bin:/bin"), QStringLiteral("lumack") },
        { "under the shared temporary folder", m_shared.filePath(QStringLiteral("build/lumack")), installedPath, {} },
        { "a folder every user may write", base(QStringLiteral("open/lumack")), installedPath, {} },
        { "a path with a newline", base(QStringLiteral("new\nline/lumack")), installedPath, {} },
        { "a path with a tab", base(QStringLiteral("tab\there/lumack")), installedPath, {} },
        { "a relative path", QStringLiteral("build/src/lumack"), installedPath, {} },
    };
    int run = 0;
    for (const Case &c : cases) {
        const QString home = base(QStringLiteral("home%1").arg(++run));
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("HOME"), home);
        environment.insert(QStringLiteral("PATH"), c.path);
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
        environment.insert(QStringLiteral("XDG_DATA_DIRS"), base(QStringLiteral("no-packages")));
        environment.insert(QStringLiteral("XDG_CONFIG_DIRS"), base(QStringLiteral("no-packages")));
        const XdgPlaces places = XdgPlaces::fromEnvironment(environment);

        LoginItemsXdgAutostart autostart(
            QStringLiteral("app.lumack.desktop"), QStringLiteral("Lumack"), c.program, places);
        QString error;
        const bool registered = autostart.registerApplication(&error);
        const QString autostartEntry = autostart.userEntryPath();

        const SchemeHandlerEntry handler { QStringLiteral("app.lumack.desktop.desktop"), QStringLiteral("Lumack"),
            c.program, { QStringLiteral("ruvo-mac") } };
        QString problem;
        const SchemeHandlerOutcome outcome = ensureSchemeHandler(handler, places, &problem);
        const QString handlerEntry = home + QStringLiteral("/data/applications/app.lumack.desktop.desktop");

        if (c.exec.isEmpty()) {
            EXPECT_FALSE(registered) << c.label;
            EXPECT_TRUE(error.startsWith(QStringLiteral("not started at login: ")))
                << c.label << ": " << error.toStdString();
            EXPECT_EQ(outcome, SchemeHandlerOutcome::Refused) << c.label << ": " << problem.toStdString();
            EXPECT_FALSE(problem.isEmpty()) << c.label;
            EXPECT_FALSE(QFile::exists(autostartEntry)) << c.label;
            EXPECT_FALSE(QFile::exists(handlerEntry)) << c.label;
            EXPECT_FALSE(QFile::exists(home + QStringLiteral("/config/mimeapps.list"))) << c.label;
            continue;
        }
        ASSERT_TRUE(registered) << c.label << ": " << error.toStdString();
        EXPECT_EQ(desktopEntryValue(autostartEntry, QStringLiteral("Exec")), desktopExecArgument(c.exec)) << c.label;
        EXPECT_EQ(outcome, SchemeHandlerOutcome::Registered) << c.label << ": " << problem.toStdString();
        EXPECT_EQ(desktopEntryValue(handlerEntry, QStringLiteral("Exec")),
            desktopExecArgument(c.exec) + QStringLiteral(" %u"))
            << c.label;
        for (const QString &entry : { autostartEntry, handlerEntry }) {
            const std::optional<QString> complaint = validatorComplaint(entry);
            EXPECT_FALSE(complaint) << c.label << ": " << entry.toStdString() << ": " << complaint->toStdString();
        }
        // Taking the start at login back writes nothing when there is no package's entry to hide.
        ASSERT_TRUE(autostart.unregisterApplication(&error)) << c.label << ": " << error.toStdString();
        EXPECT_FALSE(QFile::exists(autostartEntry)) << c.label;
    }
}

// The entry that hides a package's autostart entry is an entry the desktop must accept too.
TEST_F(RegistrationRulesTest, TheEntryHidingAPackagesAutostartEntryIsValid)
{
    XdgPlaces places;
    places.configHome = base(QStringLiteral("config"));
    places.configDirs = { base(QStringLiteral("system")) };
    test::writeFile(base(QStringLiteral("system/autostart/app.lumack.desktop.desktop")),
        "[Desktop Entry]\nType=Application\nName=Lumack\nExec=lumack\n");
    LoginItemsXdgAutostart autostart(
        QStringLiteral("app.lumack.desktop"), QStringLiteral("Lumack"), QStringLiteral("/usr/bin/lumack"), places);
    QString error;
    ASSERT_TRUE(autostart.unregisterApplication(&error)) << error.toStdString();
    const std::optional<QString> complaint = validatorComplaint(autostart.userEntryPath());
    EXPECT_FALSE(complaint) << complaint->toStdString();
}

} // namespace
} // namespace lumack::platform
