#include "app/DataDirectory.h"
#include "backend/supabase/AuthWire.h"
#include "cli/Cli.h"
#include "outbox/OutboxOperation.h"
#include "signals/SignalJson.h"
#include "support/TestFiles.h"
#include "support/TickBuilder.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace lumack::cli {
namespace {

using outbox::OutboxOperation;
using test::at;
using test::writeFile;

struct CliResult
{
    int status = -1;
    QByteArray output;
    QByteArray errors;
};

CliResult runLumack(const QStringList &arguments)
{
    QBuffer input;
    QBuffer output;
    QBuffer errors;
    input.open(QIODevice::ReadOnly);
    output.open(QIODevice::WriteOnly);
    errors.open(QIODevice::WriteOnly);
    const int status = runCli(QStringList { u"lumack"_qs } + arguments, input, output, errors);
    return { status, output.data(), errors.data() };
}

/// Every entry under `folder` with its size, modification time and content hash.
QStringList snapshot(const QString &folder)
{
    QStringList entries;
    QDirIterator it(
        folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        entries.append(
            QStringLiteral("%1 %2 %3 %4")
                .arg(info.filePath())
                .arg(info.size())
                .arg(info.lastModified().toMSecsSinceEpoch())
                .arg(QString::fromLatin1(
                    QCryptographicHash::hash(test::readFile(info.filePath()), QCryptographicHash::Sha256).toHex())));
    }
    entries.sort();
    return entries;
}

const OutboxOperation kEvent { QUuid::fromString(u"0E2A4C6D-1111-4A2B-8C3D-5E6F7A8B9C0D"),
    OutboxOperation::Kind::TimelineEvent, u"3F2504E0-4F89-11D3-9A0C-0305E82C3301"_qs, QByteArray(123, 'e'),
    at("2025-03-01T09:15:00Z") };
const OutboxOperation kSession { QUuid::fromString(u"9B8A7C6D-2222-4E5F-9A0B-1C2D3E4F5A6B"),
    OutboxOperation::Kind::ComputerSession, u"8D3A1C52-0F3B-4F0B-9E43-2B8F5A6C7D11"_qs, QByteArray(377, 's'),
    at("2025-03-01T09:16:40Z") };

QByteArray journalText(const char *startedAt)
{
    return QByteArray(R"({"openSession":{"clientId":"8D3A1C52-0F3B-4F0B-9E43-2B8F5A6C7D11","startedAt":")") + startedAt
        + R"(","hadVideoExtension":true},"lastInputCount":4200,"lastTickWall":"2025-03-01T09:20:00Z",)"
          R"("isLoginSessionActive":true,"timeZoneIdentifier":"Asia/Seoul"})";
}

class StatusCommandTest : public ::testing::Test
{
protected:
    QString dataDir() const { return m_root.filePath(u"data"_qs); }
    QString journalFile() const { return dataDir() + u"/signals/usage-session-journal.json"_qs; }
    QString outboxFile() const { return dataDir() + u"/signals/outbox-pending.jsonl"_qs; }
    QString setAsideFile(const char *stamp) const
    {
        return dataDir() + u"/signals/outbox-pending.unreadable-"_qs + QLatin1StringView(stamp) + u".jsonl"_qs;
    }

    void writeSessionAndTwoPending() const
    {
        writeFile(journalFile(), journalText("2025-03-01T09:00:00Z"));
        writeFile(outboxFile(), outbox::line::encode(kEvent) + "\n{\"id\":\n" + outbox::line::encode(kSession) + "\n");
    }

    QTemporaryDir m_root;
};

TEST_F(StatusCommandTest, JsonReportOfCraftedFolders)
{
    const QJsonObject missingJournal { { u"file"_qs, journalFile() }, { u"state"_qs, u"missing"_qs } };
    const QJsonObject emptyOutbox { { u"file"_qs, outboxFile() }, { u"pending"_qs, 0 },
        { u"operations"_qs, QJsonArray() }, { u"undecodableLines"_qs, 0 } };
    const QJsonObject okJournal {
        { u"file"_qs, journalFile() },
        { u"state"_qs, u"ok"_qs },
        { u"usage"_qs, QJsonDocument::fromJson(journalText("2025-03-01T09:00:00Z")).object() },
    };
    const QJsonObject twoPending {
        { u"file"_qs, outboxFile() },
        { u"pending"_qs, 2 },
        { u"operations"_qs,
            QJsonArray {
                QJsonObject { { u"id"_qs, u"0E2A4C6D-1111-4A2B-8C3D-5E6F7A8B9C0D"_qs },
                    { u"kind"_qs, u"timelineEvent"_qs }, { u"dedupKey"_qs, u"3F2504E0-4F89-11D3-9A0C-0305E82C3301"_qs },
                    { u"enqueuedAt"_qs, u"2025-03-01T09:15:00Z"_qs }, { u"payloadBytes"_qs, 123 } },
                QJsonObject { { u"id"_qs, u"9B8A7C6D-2222-4E5F-9A0B-1C2D3E4F5A6B"_qs },
                    { u"kind"_qs, u"computerSession"_qs },
                    { u"dedupKey"_qs, u"8D3A1C52-0F3B-4F0B-9E43-2B8F5A6C7D11"_qs },
                    { u"enqueuedAt"_qs, u"2025-03-01T09:16:40Z"_qs }, { u"payloadBytes"_qs, 377 } } } },
        { u"undecodableLines"_qs, 1 },
    };
    const QJsonObject fractionalJournal {
        { u"file"_qs, journalFile() },
        { u"state"_qs, u"undecodable"_qs },
        { u"error"_qs, u"\"openSession.startedAt\" is not a whole-second ISO-8601 instant"_qs },
    };

    struct Case
    {
        const char *label;
        std::function<void()> craft;
        QJsonObject journal;
        QJsonObject outbox;
    };
    QJsonObject twoSetAside = emptyOutbox;
    twoSetAside.insert(u"setAside",
        QJsonArray {
            setAsideFile("20250301T091500Z"), setAsideFile("20250301T091500Z-2"), setAsideFile("20250302T080000Z") });

    const Case cases[] = {
        { "nothing there", [] {}, missingJournal, emptyOutbox },
        { "unreadable outbox files set aside",
            [&] {
                writeFile(outboxFile(), "");
                writeFile(setAsideFile("20250302T080000Z"), "x");
                writeFile(setAsideFile("20250301T091500Z-2"), "y");
                QDir().mkpath(setAsideFile("20250301T091500Z"));
            },
            missingJournal, twoSetAside },
        { "a session and two pending", [&] { writeSessionAndTwoPending(); }, okJournal, twoPending },
        { "a fractional journal and an empty outbox file",
            [&] {
                writeFile(journalFile(), journalText("2025-03-01T09:00:00.750Z"));
                writeFile(outboxFile(), "");
            },
            fractionalJournal, emptyOutbox },
    };
    for (const Case &c : cases) {
        QDir(dataDir()).removeRecursively();
        c.craft();
        const QStringList before = snapshot(m_root.path());

        const CliResult result = runLumack({ u"status"_qs, u"--json"_qs, u"--data-dir"_qs, dataDir() });

        EXPECT_EQ(result.status, 0) << c.label << ": " << result.errors.constData();
        EXPECT_TRUE(result.output.endsWith("}\n")) << c.label;
        QJsonParseError error {};
        const QJsonObject report = QJsonDocument::fromJson(result.output, &error).object();
        ASSERT_EQ(error.error, QJsonParseError::NoError) << c.label << ": " << result.output.constData();
        EXPECT_EQ(report.value(u"dataDir").toString(), dataDir()) << c.label;
        EXPECT_EQ(report.value(u"journal").toObject(), c.journal)
            << c.label << ": " << QJsonDocument(report.value(u"journal").toObject()).toJson().constData();
        EXPECT_EQ(report.value(u"outbox").toObject(), c.outbox)
            << c.label << ": " << QJsonDocument(report.value(u"outbox").toObject()).toJson().constData();
        EXPECT_EQ(snapshot(m_root.path()), before) << c.label << ": status changed the folder";
    }
}

TEST_F(StatusCommandTest, ReadableReportNamesWhatASupportPersonNeeds)
{
    struct Case
    {
        const char *label;
        std::function<void()> craft;
        QStringList lines;
    };
    const Case cases[] = {
        { "a session and two pending", [&] { writeSessionAndTwoPending(); },
            { u"Data folder: "_qs + dataDir(), u"Journal: "_qs + journalFile(),
                u"  open session 8D3A1C52-0F3B-4F0B-9E43-2B8F5A6C7D11 since 2025-03-01T09:00:00Z, kept open by video"_qs,
                u"  last tick 2025-03-01T09:20:00Z, input count 4200, time zone Asia/Seoul, login session active"_qs,
                u"Outbox: "_qs + outboxFile(), u"  2 pending"_qs,
                u"  1. timelineEvent 0E2A4C6D-1111-4A2B-8C3D-5E6F7A8B9C0D, key 3F2504E0-4F89-11D3-9A0C-0305E82C3301, "
                u"enqueued 2025-03-01T09:15:00Z, 123 bytes"_qs,
                u"  2. computerSession 9B8A7C6D-2222-4E5F-9A0B-1C2D3E4F5A6B, key 8D3A1C52-0F3B-4F0B-9E43-2B8F5A6C7D11, "
                u"enqueued 2025-03-01T09:16:40Z, 377 bytes"_qs,
                u"  1 damaged line(s) skipped; they disappear at the next rewrite"_qs } },
        { "nothing there", [] {},
            { u"  missing: no session is carried over to the next start"_qs, u"  0 pending"_qs } },
        { "an outbox file set aside as unreadable", [&] { writeFile(setAsideFile("20250301T091500Z"), "x"); },
            { u"  set aside because it could not be read (its operations are not delivered): "_qs
                + setAsideFile("20250301T091500Z") } },
        { "files that cannot be read",
            [&] {
                QDir().mkpath(journalFile());
                QDir().mkpath(outboxFile());
            },
            { u"  cannot be used (cannot be read: "_qs, u"  cannot be read ("_qs } },
    };
    for (const Case &c : cases) {
        QDir(dataDir()).removeRecursively();
        c.craft();
        const CliResult result = runLumack({ u"--data-dir"_qs, dataDir(), u"status"_qs });
        EXPECT_EQ(result.status, 0) << c.label;
        const QString text = QString::fromUtf8(result.output);
        for (const QString &line : c.lines)
            EXPECT_TRUE(text.contains(line)) << c.label << ": no \"" << line.toStdString() << "\" in\n"
                                             << text.toStdString();
    }
}

TEST_F(StatusCommandTest, SaysWhoIsSignedInAndWhereTheSessionIsKeptButNoToken)
{
    const QByteArray savedUrl = qgetenv("LUMACK_SUPABASE_URL");
    const QByteArray savedKey = qgetenv("LUMACK_SUPABASE_ANON_KEY");
    qputenv("LUMACK_SUPABASE_URL", "https://abc.supabase.co");
    qputenv("LUMACK_SUPABASE_ANON_KEY", "anon");
    const QString sessionFile = dataDir() + u"/supabase-session.json"_qs;
    const QUuid user = QUuid::fromString(u"5F1C0000-0000-4000-8000-0000000000A1");
    const backend::AuthSession session { user, u"secret-access"_qs, u"secret-refresh"_qs, at("2025-03-01T10:00:00Z"),
        u"kim@example.com"_qs };

    struct Case
    {
        const char *label;
        std::optional<backend::authwire::StoredAuth> stored;
        QJsonObject json; ///< besides "storage"
        QString line;
    };
    const Case cases[] = {
        { "nothing stored", std::nullopt, { { u"backend"_qs, u"supabase"_qs }, { u"signedIn"_qs, false } },
            u"  nobody is signed in"_qs },
        { "a session", backend::authwire::StoredAuth { session, {} },
            { { u"backend"_qs, u"supabase"_qs }, { u"signedIn"_qs, true },
                { u"userId"_qs, u"5F1C0000-0000-4000-8000-0000000000A1"_qs }, { u"email"_qs, u"kim@example.com"_qs },
                { u"expiresAt"_qs, u"2025-03-01T10:00:00Z"_qs } },
            u"  signed in as 5F1C0000-0000-4000-8000-0000000000A1 (kim@example.com), token valid until 2025-03-01T10:00:00Z"_qs },
        { "a browser sign-in under way", backend::authwire::StoredAuth { std::nullopt, u"secret-verifier"_qs },
            { { u"backend"_qs, u"supabase"_qs }, { u"signedIn"_qs, false }, { u"signInPending"_qs, true } },
            u"  a browser sign-in is pending"_qs },
    };
    for (const Case &c : cases) {
        QDir(dataDir()).removeRecursively();
        if (c.stored)
            writeFile(sessionFile, backend::authwire::encodeStored(*c.stored, QUrl(u"https://abc.supabase.co"_qs)));
        const CliResult json = runLumack({ u"status"_qs, u"--json"_qs, u"--data-dir"_qs, dataDir() });
        const CliResult text = runLumack({ u"status"_qs, u"--data-dir"_qs, dataDir() });
        QJsonObject reported = QJsonDocument::fromJson(json.output).object().value(u"session").toObject();
        // Without a Secret Service the file holds it; with one, a record only the file has is still found there.
        EXPECT_TRUE(!c.stored || reported.value(u"storage").toString() == sessionFile) << c.label;
        reported.remove(u"storage"_qs);
        EXPECT_EQ(reported, c.json) << c.label << ": " << json.output.constData();
        EXPECT_TRUE(QString::fromUtf8(text.output).contains(c.line)) << c.label << ":\n" << text.output.constData();
        for (const QByteArray &output : { json.output, text.output })
            EXPECT_FALSE(output.contains("secret-")) << c.label << ": a token or verifier was printed";
    }

    qputenv("LUMACK_SUPABASE_URL", savedUrl);
    qputenv("LUMACK_SUPABASE_ANON_KEY", savedKey);
}

TEST_F(StatusCommandTest, DataFolderComesFromTheOptionElseTheEnvironment)
{
    const QByteArray saved = qgetenv(app::DataDirectory::kEnvironmentVariable);
    qputenv(app::DataDirectory::kEnvironmentVariable, m_root.filePath(u"from-env"_qs).toUtf8());

    struct Case
    {
        QStringList arguments;
        QString dataDir;
    };
    const Case cases[] = {
        { { u"status"_qs, u"--json"_qs }, m_root.filePath(u"from-env"_qs) },
        { { u"status"_qs, u"--json"_qs, u"--data-dir"_qs, m_root.filePath(u"opt"_qs) }, m_root.filePath(u"opt"_qs) },
        { { u"--data-dir="_qs + m_root.filePath(u"eq"_qs), u"status"_qs, u"--json"_qs }, m_root.filePath(u"eq"_qs) },
    };
    for (const Case &c : cases) {
        const CliResult result = runLumack(c.arguments);
        EXPECT_EQ(result.status, 0) << c.arguments.join(u' ').toStdString();
        EXPECT_EQ(QJsonDocument::fromJson(result.output).object().value(u"dataDir").toString(), c.dataDir)
            << c.arguments.join(u' ').toStdString();
        EXPECT_FALSE(QFileInfo::exists(c.dataDir)) << "status created " << c.dataDir.toStdString();
    }

    if (saved.isNull())
        qunsetenv(app::DataDirectory::kEnvironmentVariable);
    else
        qputenv(app::DataDirectory::kEnvironmentVariable, saved);
}

// The report says what this desktop lets the recorder see; here a Wayland session with XWayland.
TEST_F(StatusCommandTest, ReportsWhatTheDesktopHidesFromTheRecorder)
{
    const QByteArray savedDisplay = qgetenv("DISPLAY");
    const QByteArray savedWayland = qgetenv("WAYLAND_DISPLAY");
    qputenv("DISPLAY", ":3");
    qputenv("WAYLAND_DISPLAY", "wayland-0");
    const CliResult json = runLumack({ u"status"_qs, u"--json"_qs, u"--data-dir"_qs, dataDir() });
    const CliResult text = runLumack({ u"status"_qs, u"--data-dir"_qs, dataDir() });
    qputenv("DISPLAY", savedDisplay);
    qputenv("WAYLAND_DISPLAY", savedWayland);

    const QJsonObject platform = QJsonDocument::fromJson(json.output).object().value(u"platform").toObject();
    EXPECT_TRUE(platform.value(u"probes").toString().contains(u":3")) << json.output.constData();
    // Input and windows of Wayland programs, each reached through XWayland alone.
    const QJsonArray unavailable = platform.value(u"unavailable").toArray();
    EXPECT_GE(unavailable.size(), 2) << json.output.constData();
    for (const QJsonValue &sentence : unavailable) {
        const QString said = sentence.toString();
        EXPECT_TRUE(said.contains(u"does not answer") || said.contains(u"reach only XWayland"))
            << json.output.constData();
    }
    const QStringList lines = QString::fromUtf8(text.output).split(u'\n');
    const auto line = std::find_if(
        lines.cbegin(), lines.cend(), [](const QString &each) { return each.startsWith(u"Platform: "); });
    ASSERT_NE(line, lines.cend()) << text.output.constData();
    EXPECT_TRUE(line->contains(u"Wayland")) << text.output.constData();
}

TEST_F(StatusCommandTest, BadArgumentsAreRefused)
{
    const QStringList cases[] = {
        { u"status"_qs, u"--data-dir"_qs },
        { u"status"_qs, u"--data-dir="_qs },
        { u"status"_qs, u"--yaml"_qs },
        { u"status"_qs, u"extra"_qs },
    };
    for (const QStringList &arguments : cases) {
        const CliResult result = runLumack(arguments);
        EXPECT_EQ(result.status, 2) << arguments.join(u' ').toStdString();
        EXPECT_TRUE(result.output.isEmpty()) << arguments.join(u' ').toStdString();
        EXPECT_FALSE(result.errors.isEmpty()) << arguments.join(u' ').toStdString();
    }
}

} // namespace
} // namespace lumack::cli
