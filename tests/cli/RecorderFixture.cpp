#include "RecorderFixture.h"

#include "backend/local/LocalBackend.h"
#include "outbox/OutboxFile.h"
#include "platform/XServer.h"
#include "signals/OpenSessionJournal.h"
#include "support/AwaitTask.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QSettings>

namespace lumack::cli {

QJsonArray RecorderFixture::rows(const QString &table)
{
    QSettings settings(home.filePath(QStringLiteral("config/Lumack/lumack.conf")), QSettings::IniFormat);
    backend::LocalBackend backend(QDir(dataDir()).filePath(QStringLiteral("local.sqlite")), settings);
    return test::awaitTask(backend.select(backend::SelectQuery { table, {}, {} }));
}

QList<std::pair<QString, QString>> RecorderFixture::focusRows()
{
    QList<std::pair<QString, QString>> focus;
    for (const QJsonValue &value : rows(QStringLiteral("timeline_events"))) {
        const QJsonObject event = value.toObject();
        if (event.value(u"category").toString() != u"mac_app_focus")
            continue;
        const QJsonObject payload = QJsonDocument::fromJson(event.value(u"payload_json").toString().toUtf8()).object();
        focus.append({ payload.value(u"bundleId").toString(), payload.value(u"appName").toString() });
    }
    return focus;
}

double seconds(const QJsonObject &row, const char *from, const char *to)
{
    const QDateTime start = QDateTime::fromString(row.value(QLatin1StringView(from)).toString(), Qt::ISODateWithMs);
    const QDateTime end = QDateTime::fromString(row.value(QLatin1StringView(to)).toString(), Qt::ISODateWithMs);
    return start.msecsTo(end) / 1000.0;
}

void RecorderFixture::recordTwoApplications(
    const std::function<void()> &switchApplication, const QStringList &expectedFocus)
{
    auto recorder = startRecorder();
    useTheComputerFor(42);
    switchApplication();
    useTheComputerFor(28);
    terminate(*recorder);

    const QJsonArray sessions = rows(QStringLiteral("computer_sessions"));
    ASSERT_EQ(sessions.size(), 1) << output(*recorder).toStdString();
    const QJsonObject session = sessions.first().toObject();
    EXPECT_FALSE(session.value(u"is_active").toBool());
    const double span = seconds(session, "started_at", "ended_at");
    EXPECT_GE(span, 35);
    EXPECT_LE(span, 50);
    EXPECT_NEAR(session.value(u"duration_seconds").toDouble(), span, 1.0);

    QStringList focus;
    int presence = 0;
    for (const QJsonValue &value : rows(QStringLiteral("timeline_events"))) {
        const QJsonObject event = value.toObject();
        EXPECT_EQ(event.value(u"source").toString(), u"mac"_qs);
        const QString category = event.value(u"category").toString();
        if (category == u"mac_app_focus")
            focus.append(QJsonDocument::fromJson(event.value(u"payload_json").toString().toUtf8())
                             .object()
                             .value(u"bundleId")
                             .toString());
        else if (category == u"mac_user_active")
            ++presence;
        EXPECT_GE(event.value(u"duration_seconds").toDouble(), 5) << category.toStdString();
    }
    EXPECT_EQ(focus, expectedFocus) << output(*recorder).toStdString();
    EXPECT_EQ(presence, 1);

    const auto journal
        = signals::OpenSessionJournal(QDir(dataDir()).filePath(u"signals/usage-session-journal.json"_qs)).read();
    ASSERT_TRUE(journal);
    EXPECT_FALSE(journal->openSession);
    QFile outbox(QDir(dataDir()).filePath(u"signals/outbox-pending.jsonl"_qs));
    ASSERT_TRUE(outbox.open(QIODevice::ReadOnly));
    EXPECT_EQ(outbox.readAll(), QByteArray());
}

} // namespace lumack::cli
