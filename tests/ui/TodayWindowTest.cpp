// The window with today's timeline picture, on a real X server, reading the embedded store the
// recorder writes into (and a hosted project nobody is signed in to).

#include "ui/TodayWindow.h"
#include "PanelRig.h"
#include "signals/ClientIds.h"
#include "support/AwaitTask.h"
#include "support/SpinUntil.h"
#include "support/TempLocalBackend.h"
#include "ui/Translations.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

namespace lumack::ui {
namespace {

using namespace std::chrono_literals;

class TodayWindowTest : public ::testing::Test
{
protected:
    void SetUp() override { m_owner = test::awaitTask(m_store.backend.currentSession()).userId; }

    /// A focus segment of `appName` for the store's owner, from `start` for an hour.
    void focus(const char *appName, const char *start, const char *end)
    {
        const QString payload = QStringLiteral(R"({"appName":"%1","bundleId":"com.example.%1","durationSeconds":3600})")
                                    .arg(QLatin1StringView(appName));
        const QJsonObject row { { u"client_id"_qs, signals::uuidText(QUuid::createUuid()) },
            { u"user_id"_qs, signals::uuidText(m_owner) }, { u"timestamp"_qs, QLatin1StringView(start) },
            { u"end_timestamp"_qs, QLatin1StringView(end) }, { u"duration_seconds"_qs, 3600.0 },
            { u"source"_qs, u"mac"_qs }, { u"category"_qs, u"mac_app_focus"_qs }, { u"payload_json"_qs, payload },
            { u"confidence"_qs, 1.0 }, { u"client_updated_at"_qs, QLatin1StringView(start) },
            { u"time_zone_identifier"_qs, u"UTC"_qs } };
        test::awaitTask(
            m_store.backend.upsert({ u"timeline_events"_qs, QJsonArray { row }, u"client_id,user_id"_qs, false }));
    }

    TodayWindow::Options options(backend::BackendClient &backend, std::chrono::milliseconds interval = 60s)
    {
        return { backend, [] { return test::at("2025-03-03T12:00:00Z"); }, QTimeZone::utc(), interval };
    }

    test::TempLocalBackend m_store;
    QUuid m_owner;
};

TEST_F(TodayWindowTest, ShowsTodaysPictureAtEachShowingAndEveryMinuteWhileShown)
{
    focus("Editor", "2025-03-03T08:00:00Z", "2025-03-03T09:00:00Z");
    focus("Yesterday", "2025-03-02T08:00:00Z", "2025-03-02T09:00:00Z");
    TodayWindow window(options(m_store.backend));
    EXPECT_EQ(window.windowTitle().toStdString(), "오늘 보기");
    test::spinUntil([] { return false; }, 100ms);
    EXPECT_EQ(window.completedReads(), 0) << "a hidden window read the store";

    window.show();
    ASSERT_TRUE(test::spinUntil([&] { return window.completedReads() == 1; }));
    EXPECT_TRUE(window.shownLanes().contains(u"Editor")) << window.shownLanes().join(u',').toStdString();
    EXPECT_FALSE(window.shownLanes().contains(u"Yesterday"));
    const auto *picture = window.findChild<QLabel *>(u"todayPicture"_qs);
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->pixmap().width(), 1200);
    EXPECT_TRUE(picture->isVisible());
    EXPECT_TRUE(window.refreshTimer().isActive());
    EXPECT_EQ(window.refreshTimer().intervalAsDuration(), 60s);

    window.hide();
    EXPECT_FALSE(window.refreshTimer().isActive()) << "a hidden window goes on reading";
    focus("Browser", "2025-03-03T10:00:00Z", "2025-03-03T11:00:00Z");
    window.show();
    ASSERT_TRUE(test::spinUntil([&] { return window.completedReads() == 2; }));
    EXPECT_TRUE(window.shownLanes().contains(u"Browser")) << "showing again draws anew";
}

TEST_F(TodayWindowTest, TheRefreshRedrawsWhileShownAndStopsWhenHidden)
{
    TodayWindow window(options(m_store.backend, 50ms));
    window.show();
    ASSERT_TRUE(test::spinUntil([&] { return window.completedReads() >= 1; }));
    EXPECT_FALSE(window.shownLanes().contains(u"Editor"));
    focus("Editor", "2025-03-03T08:00:00Z", "2025-03-03T09:00:00Z");
    EXPECT_TRUE(test::spinUntil([&] { return window.shownLanes().contains(u"Editor"); }))
        << "the timer never redrew the shown window";

    window.hide();
    // A read that ran at the hide ends; after it nothing more is read.
    test::spinUntil([] { return false; }, 100ms);
    const int reads = window.completedReads();
    test::spinUntil([] { return false; }, 300ms);
    EXPECT_EQ(window.completedReads(), reads);
}

TEST_F(TodayWindowTest, RecordsThatCannotBeReadAreSaidInPlaceOfThePicture)
{
    test::PanelRig rig; // its hosted project, with nobody signed in
    TodayWindow window(options(*rig.client));
    window.show();
    ASSERT_TRUE(test::spinUntil([&] { return window.completedReads() == 1; }));
    const auto *problem = window.findChild<QLabel *>(u"todayProblem"_qs);
    ASSERT_NE(problem, nullptr);
    EXPECT_TRUE(problem->isVisible());
    EXPECT_TRUE(problem->text().startsWith(u"오늘의 기록을 읽지 못했어요.")) << problem->text().toStdString();
    EXPECT_FALSE(window.findChild<QLabel *>(u"todayPicture"_qs)->isVisible());
    EXPECT_TRUE(window.shownLanes().isEmpty());
}

} // namespace
} // namespace lumack::ui
