// Meetings as the recorder composes them: a private sound server whose default input a real client
// records from, the embedded local store, and the detector sampling every 50 ms on a pinned clock,
// so that a meeting of two and a half minutes passes in a moment.

#include "app/RecorderEnvironment.h"
#include "backend/local/LocalBackend.h"
#include "platform/ChildProcess.h"
#include "platform/PulseServer.h"
#include "platform/XServer.h"
#include "signals/ClientIds.h"
#include "signals/MeetingDetector.h"
#include "support/AwaitTask.h"
#include "support/TickBuilder.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

namespace lumack::app {
namespace {

using namespace std::chrono_literals;
using test::eventually;

const signals::Instant kStart = test::at("2025-03-01T09:15:00Z");

class MeetingRecordingTest : public ::testing::Test
{
protected:
    test::PulseServer sound;
    QTemporaryDir home;
    signals::Instant now = kStart;
    std::unique_ptr<RecorderEnvironment> environment;

    void SetUp() override
    {
        ASSERT_FALSE(sound.address().isEmpty()) << sound.error().toStdString();
        ASSERT_TRUE(home.isValid());
        // Set from outside, as the application itself never does.
        QFile preferences(settingsFile());
        ASSERT_TRUE(preferences.open(QIODevice::WriteOnly));
        preferences.write("[General]\nPellam.signal.meetingEnabled=true\n");
        preferences.close();
        ASSERT_TRUE(QDir(home.path()).mkpath(QStringLiteral("dev")));

        RecorderEnvironment::Options options { DataDirectory::resolve(home.filePath(QStringLiteral("data"))), {}, {},
            settingsFile(), 50ms, [this] { return now; } };
        options.platform.watchTerminationSignals = false;
        options.platform.soundServer = sound.address();
        options.platform.videoDeviceFolder = home.filePath(QStringLiteral("dev"));
        environment = std::make_unique<RecorderEnvironment>(std::move(options));
    }

    QString settingsFile() const { return home.filePath(QStringLiteral("lumack.conf")); }

    QJsonArray meetingRows()
    {
        QSettings settings(settingsFile(), QSettings::IniFormat);
        backend::LocalBackend store(environment->data().localStoreFile(), settings);
        QJsonArray meetings;
        for (const QJsonValue &row :
            test::awaitTask(store.select(backend::SelectQuery { u"timeline_events"_qs, {}, {} })))
            if (row[u"category"] == u"mac_meeting"_qs)
                meetings.append(row);
        return meetings;
    }

    /// The meeting row from `start` to `start + seconds`, as the local store keeps it.
    static void expectMeeting(const QJsonObject &row, const QUuid &user, signals::Instant start, double seconds)
    {
        const auto instant = [&row](const char16_t *column) {
            return signals::instantFromDateTime(
                QDateTime::fromString(row.value(QStringView(column)).toString(), Qt::ISODateWithMs));
        };
        EXPECT_EQ(row[u"user_id"], signals::uuidText(user));
        EXPECT_EQ(row[u"source"], u"mac"_qs);
        EXPECT_EQ(instant(u"timestamp"), start);
        EXPECT_EQ(instant(u"end_timestamp"), signals::addSeconds(start, seconds));
        EXPECT_EQ(row[u"duration_seconds"].toDouble(), seconds);
        EXPECT_EQ(row[u"time_zone_identifier"], QString::fromUtf8(QTimeZone::systemTimeZoneId()));
        EXPECT_EQ(QJsonDocument::fromJson(row[u"payload_json"].toString().toUtf8()).object(),
            (QJsonObject { { u"micUsed"_qs, true }, { u"cameraUsed"_qs, false }, { u"durationSeconds"_qs, seconds } }))
            << row[u"payload_json"].toString().toStdString();
    }
};

TEST_F(MeetingRecordingTest, ARecordedMeetingBecomesAMeetingRowAndOneOpenAtQuitIsWrittenBeforeTheEnd)
{
    const std::optional<QUuid> user = test::awaitTask(environment->currentUser());
    ASSERT_TRUE(user);
    environment->followUser(*user);

    auto recording = sound.record(QStringLiteral("mic"));
    ASSERT_TRUE(recording);
    ASSERT_TRUE(eventually([&] { return environment->meetings().openedAt() == kStart; }));
    now = signals::addSeconds(kStart, 150);
    test::endProcess(*recording);
    ASSERT_TRUE(eventually([&] { return meetingRows().size() == 1; }));
    expectMeeting(meetingRows()[0].toObject(), *user, kStart, 150);

    // A second meeting still open when the recorder quits is written before the quit completes.
    const signals::Instant second = signals::addSeconds(kStart, 300);
    now = second;
    recording = sound.record(QStringLiteral("mic"));
    ASSERT_TRUE(recording);
    ASSERT_TRUE(eventually([&] { return environment->meetings().openedAt() == second; }));
    now = signals::addSeconds(second, 125);
    test::awaitTask(environment->shutdown(5));
    const QJsonArray rows = meetingRows();
    ASSERT_EQ(rows.size(), 2);
    expectMeeting(rows[1].toObject(), *user, second, 125);
    EXPECT_FALSE(environment->meetings().isPolling());
    test::endProcess(*recording);
}

} // namespace
} // namespace lumack::app
