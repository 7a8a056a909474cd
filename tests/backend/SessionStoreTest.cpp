#include "backend/BackendError.h"
#include "backend/supabase/SessionStoreFile.h"
#include "backend/supabase/SessionStoreKeychain.h"
#include "backend/supabase/SessionStoreWithFallback.h"
#include "signals/Logging.h"
#include "support/FakeSessionStore.h"
#include "support/TaskRunner.h"

#include <QFile>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

namespace lumack::backend {
namespace {

using test::FakeSessionStore;
using test::runTask;

constexpr QFile::Permissions kOwnerOnly = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser;

class SessionStoreTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        m_previousSink = logging::setSink([this](QtMsgType, const QString &line) { lines.append(line); });
    }
    void TearDown() override { logging::setSink(m_previousSink); }

    QString path() const { return folder.filePath(QStringLiteral("auth/session.json")); }

    QTemporaryDir folder;
    QStringList lines;

private:
    logging::Sink m_previousSink;
};

TEST_F(SessionStoreTest, TheFileIsTheOwnersAloneAndGoesAwayOnRemove)
{
    SessionStoreFile store(path());
    EXPECT_EQ(runTask(store.read()), std::nullopt);
    runTask(store.write("first"));
    runTask(store.write("second"));
    EXPECT_EQ(QFile::permissions(path()), kOwnerOnly);
    EXPECT_EQ(runTask(SessionStoreFile(path()).read()), QByteArray("second"));

    // A copy made readable by others is narrowed before it is trusted.
    QFile::setPermissions(path(), kOwnerOnly | QFile::ReadGroup | QFile::ReadOther);
    EXPECT_EQ(runTask(store.read()), QByteArray("second"));
    EXPECT_EQ(QFile::permissions(path()), kOwnerOnly);

    runTask(store.remove());
    runTask(store.remove());
    EXPECT_FALSE(QFile::exists(path()));
    EXPECT_EQ(runTask(store.read()), std::nullopt);
}

TEST_F(SessionStoreTest, TheFileTakesOverOnlyWhenTheSecretServiceFailsAndSaysSo)
{
    struct Case
    {
        const char *label;
        bool secretServiceAnswers;
        std::optional<QByteArray> leftInFile; ///< by an earlier run
        std::optional<QByteArray> expectedRead;
        bool fileUsed;
        int logLines;
    };
    const Case cases[] = {
        { "answers, nothing anywhere", true, std::nullopt, std::nullopt, false, 0 },
        { "answers, a record left in the file moves in", true, QByteArray("old"), QByteArray("old"), false, 1 },
        { "no answer", false, std::nullopt, std::nullopt, true, 1 },
        { "no answer, the file's record serves", false, QByteArray("old"), QByteArray("old"), true, 1 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        lines.clear();
        QFile::remove(path());
        if (c.leftInFile)
            runTask(SessionStoreFile(path()).write(*c.leftInFile));
        auto secrets = std::make_unique<FakeSessionStore>();
        FakeSessionStore &secretService = *secrets;
        if (!c.secretServiceAnswers)
            secretService.failure
                = BackendError(BackendError::Kind::Storage, QStringLiteral("no Secret Service on the bus"));
        SessionStoreWithFallback store(std::move(secrets), std::make_unique<SessionStoreFile>(path()));

        EXPECT_EQ(runTask(store.read()), c.expectedRead);
        runTask(store.write("new"));
        EXPECT_EQ(runTask(store.read()), QByteArray("new"));
        EXPECT_EQ(store.location(), c.fileUsed ? path() : QStringLiteral("memory"));
        EXPECT_EQ(QFile::exists(path()), c.fileUsed);
        EXPECT_EQ(secretService.record, c.fileUsed ? std::nullopt : std::optional(QByteArray("new")));
        ASSERT_EQ(lines.size(), c.logLines) << lines.join(u'\n').toStdString();
        if (c.fileUsed) {
            EXPECT_TRUE(lines.first().startsWith(u"[SessionStore] no Secret Service on the bus"));
            EXPECT_TRUE(lines.first().contains(QStringLiteral("stored unencrypted in ") + path()))
                << lines.first().toStdString();
        }
        runTask(store.remove());
        EXPECT_FALSE(QFile::exists(path()));
        EXPECT_EQ(secretService.record, std::nullopt);
    }
}

TEST_F(SessionStoreTest, TheRealSecretStoreOrItsFallbackKeepsARecordAcrossInstances)
{
    // Whatever this machine offers: a Secret Service that answers, or none (then the file).
    const QString key = QStringLiteral("test-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    const auto open = [&] {
        return SessionStoreWithFallback(std::make_unique<SessionStoreKeychain>(QStringLiteral("lumack-tests"), key),
            std::make_unique<SessionStoreFile>(path()));
    };
    {
        SessionStoreWithFallback store = open();
        runTask(store.write("record"));
    }
    SessionStoreWithFallback store = open();
    EXPECT_EQ(runTask(store.read()), QByteArray("record"));
    const bool file = store.location() == path();
    EXPECT_TRUE(file || store.location().contains(key)) << store.location().toStdString();
    EXPECT_EQ(QFile::exists(path()), file);
    std::cout << "[ INFO     ] the record is kept in " << store.location().toStdString() << '\n';
    runTask(store.remove());
    EXPECT_EQ(runTask(open().read()), std::nullopt);
}

} // namespace
} // namespace lumack::backend
