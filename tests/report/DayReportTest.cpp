#include "report/DayReport.h"
#include "support/TickBuilder.h"

#include <gtest/gtest.h>

#include <vector>

namespace lumack::report {
namespace {

using std::chrono::seconds;
using test::at;

struct SessionRow
{
    const char *device;
    const char *start;
    const char *end;
    bool open = false;
    const char *written = nullptr; ///< updated_at; the end when absent
};

struct EventRow
{
    EventKind kind;
    const char *start;
    const char *end;
    const char *bundleId = "";
    const char *appName = "";
};

ReportRows rowsOf(const std::vector<SessionRow> &sessions, const std::vector<EventRow> &events)
{
    ReportRows rows;
    for (const SessionRow &row : sessions) {
        rows.sessions.append({ QString::fromLatin1(row.device), { at(row.start), at(row.end) }, row.open,
            at(row.written ? row.written : row.end) });
    }
    for (const EventRow &row : events) {
        rows.events.append({ row.kind, { at(row.start), at(row.end) }, QString::fromUtf8(row.bundleId),
            QString::fromUtf8(row.appName) });
    }
    return rows;
}

RangeReport reportOf(const ReportRows &rows, const char *zone, const char *from, const char *to, const char *now)
{
    return buildReport(rows, QDate::fromString(QLatin1StringView(from), Qt::ISODate),
        QDate::fromString(QLatin1StringView(to), Qt::ISODate), QTimeZone(QByteArray(zone)), at(now));
}

constexpr auto Focus = EventKind::Focus;
constexpr auto Presence = EventKind::Presence;
constexpr auto Meeting = EventKind::Meeting;

struct TotalsCase
{
    const char *name;
    const char *zone;
    const char *day;
    std::vector<SessionRow> sessions;
    std::vector<EventRow> events;
    const char *now;
    qint64 dayHours;
    qint64 computerUse;
    qint64 active = 0;
    qint64 meetings = 0;
    int meetingCount = 0;
};

TEST(DayReportTest, TotalsCoverTimeOnceAndCutAtLocalMidnight)
{
    const std::vector<TotalsCase> cases {
        { "overlapping sessions of two devices count once", "UTC", "2025-03-03",
            { { "A", "2025-03-03T09:00:00Z", "2025-03-03T11:00:00Z" },
                { "B", "2025-03-03T10:00:00Z", "2025-03-03T12:00:00Z" } },
            {}, "2025-03-04T12:00:00Z", 24, 3 * 3600 },
        { "a session from the evening before counts from midnight", "UTC", "2025-03-03",
            { { "A", "2025-03-02T22:00:00Z", "2025-03-03T02:00:00Z" } }, {}, "2025-03-04T12:00:00Z", 24, 2 * 3600 },
        { "a session that ends at midnight is not on the next day", "UTC", "2025-03-03",
            { { "A", "2025-03-02T22:00:00Z", "2025-03-03T00:00:00Z" } }, {}, "2025-03-04T12:00:00Z", 24, 0 },
        { "a live open session runs up to now", "UTC", "2025-03-03",
            { { "A", "2025-03-03T09:00:00Z", "2025-03-03T09:30:00Z", true } }, {}, "2025-03-03T09:35:00Z", 24,
            35 * 60 },
        { "an open session nobody reports any more ends at its last report", "UTC", "2025-03-03",
            { { "A", "2025-03-03T09:00:00Z", "2025-03-03T09:30:00Z", true, "2025-03-03T09:30:00Z" } }, {},
            "2025-03-03T09:40:00Z", 24, 30 * 60 },
        { "presence and meetings that overlap or touch count once", "UTC", "2025-03-03", {},
            { { Presence, "2025-03-03T09:00:00Z", "2025-03-03T09:10:00Z" },
                { Presence, "2025-03-03T09:05:00Z", "2025-03-03T09:20:00Z" },
                { Presence, "2025-03-03T09:20:00Z", "2025-03-03T09:25:00Z" },
                { Meeting, "2025-03-03T10:00:00Z", "2025-03-03T10:30:00Z" },
                { Meeting, "2025-03-03T10:15:00Z", "2025-03-03T11:00:00Z" } },
            "2025-03-04T12:00:00Z", 24, 0, 25 * 60, 3600, 2 },
        { "Europe/Berlin spring change: the whole day is 23 hours", "Europe/Berlin", "2025-03-30",
            { { "A", "2025-03-29T20:00:00Z", "2025-03-31T00:00:00Z" } }, {}, "2025-04-01T00:00:00Z", 23, 23 * 3600 },
        { "Europe/Berlin autumn change: the whole day is 25 hours", "Europe/Berlin", "2025-10-26",
            { { "A", "2025-10-25T20:00:00Z", "2025-10-27T00:00:00Z" } }, {}, "2025-10-28T00:00:00Z", 25, 25 * 3600 },
        { "Europe/Berlin spring change: 01:30 to 03:30 local time is one hour", "Europe/Berlin", "2025-03-30",
            { { "A", "2025-03-30T00:30:00Z", "2025-03-30T01:30:00Z" } }, {}, "2025-04-01T00:00:00Z", 23, 3600 },
        { "America/New_York spring change: the whole day is 23 hours", "America/New_York", "2025-03-09",
            { { "A", "2025-03-08T20:00:00Z", "2025-03-10T12:00:00Z" } }, {}, "2025-03-11T00:00:00Z", 23, 23 * 3600 },
        { "America/New_York autumn change: the whole day is 25 hours", "America/New_York", "2025-11-02",
            { { "A", "2025-11-01T20:00:00Z", "2025-11-03T12:00:00Z" } }, {}, "2025-11-04T00:00:00Z", 25, 25 * 3600 },
        { "America/New_York: the day starts at local midnight, not at UTC midnight", "America/New_York", "2025-11-02",
            { { "A", "2025-11-02T03:00:00Z", "2025-11-02T05:00:00Z" } }, {}, "2025-11-04T00:00:00Z", 25, 3600 },
    };
    for (const TotalsCase &c : cases) {
        const RangeReport report = reportOf(rowsOf(c.sessions, c.events), c.zone, c.day, c.day, c.now);
        ASSERT_EQ(report.days.size(), 1) << c.name;
        const DayNumbers &day = report.days.first();
        EXPECT_EQ(day.day.span.length(), std::chrono::hours(c.dayHours)) << c.name;
        EXPECT_EQ(day.totals.computerUse, seconds(c.computerUse)) << c.name;
        EXPECT_EQ(day.totals.active, seconds(c.active)) << c.name;
        EXPECT_EQ(day.totals.meetings, seconds(c.meetings)) << c.name;
        EXPECT_EQ(day.totals.meetingCount, c.meetingCount) << c.name;
        EXPECT_EQ(day.hasData, c.computerUse + c.active + c.meetings > 0) << c.name;
        EXPECT_EQ(report.totals.computerUse, day.totals.computerUse) << c.name;
    }
}

TEST(DayReportTest, FocusPerApplicationIsSortedByTimeWithSharesOfTheFocusTime)
{
    const ReportRows rows = rowsOf({},
        {
            { Focus, "2025-03-03T09:00:00Z", "2025-03-03T10:00:00Z", "com.example.editor", "Editor" },
            { Focus, "2025-03-03T09:30:00Z", "2025-03-03T09:45:00Z", "com.example.editor", "Editor" },
            { Focus, "2025-03-03T10:00:00Z", "2025-03-03T10:30:00Z", "com.example.browser", "Browser" },
            { Focus, "2025-03-03T11:00:00Z", "2025-03-03T11:30:00Z", "com.example.editor", "Editor Pro" },
            { Focus, "2025-03-03T12:00:00Z", "2025-03-03T12:30:00Z", "com.example.alpha", "alpha" },
            { Focus, "2025-03-02T12:00:00Z", "2025-03-02T20:00:00Z", "com.example.browser", "Yesterday" },
        });
    const RangeReport report = reportOf(rows, "UTC", "2025-03-03", "2025-03-03", "2025-03-04T00:00:00Z");

    struct Expected
    {
        const char *bundleId;
        const char *appName;
        qint64 seconds;
        double share;
    };
    // Overlapping segments of one application count once; the newest segment names it; equal
    // times are ordered by name, whatever its case.
    const Expected expected[] = {
        { "com.example.editor", "Editor Pro", 5400, 0.6 },
        { "com.example.alpha", "alpha", 1800, 0.2 },
        { "com.example.browser", "Browser", 1800, 0.2 },
    };
    for (const QList<AppFocus> *apps : { &report.apps, &report.days.first().apps }) {
        ASSERT_EQ(apps->size(), std::size(expected));
        for (std::size_t i = 0; i < std::size(expected); ++i) {
            const AppFocus &app = (*apps)[static_cast<qsizetype>(i)];
            EXPECT_EQ(app.bundleId.toStdString(), expected[i].bundleId) << "rank " << i;
            EXPECT_EQ(app.appName.toStdString(), expected[i].appName) << "rank " << i;
            EXPECT_EQ(app.time, seconds(expected[i].seconds)) << "rank " << i;
            EXPECT_DOUBLE_EQ(app.share, expected[i].share) << "rank " << i;
        }
    }
    EXPECT_EQ(report.totals.focus, seconds(9000));
}

TEST(DayReportTest, SessionsSplitAtMidnightAreShownAsContinuing)
{
    const ReportRows rows = rowsOf(
        {
            // The recorder's split at midnight, moved by a second in server time: one session.
            { "A", "2025-03-03T22:00:00Z", "2025-03-04T00:00:00Z" },
            { "A", "2025-03-04T00:00:01Z", "2025-03-04T01:00:00Z" },
            // One row across midnight, cut by the report.
            { "B", "2025-03-03T23:30:00Z", "2025-03-04T00:30:00Z" },
            // Three seconds apart: two sessions.
            { "A", "2025-03-04T12:00:00Z", "2025-03-04T12:10:00Z" },
            { "A", "2025-03-04T12:10:03Z", "2025-03-04T12:20:00Z" },
            { "A", "2025-03-04T13:00:00Z", "2025-03-04T13:30:00Z", true },
        },
        { { Meeting, "2025-03-03T23:30:00Z", "2025-03-04T00:30:00Z" } });
    const RangeReport report = reportOf(rows, "UTC", "2025-03-03", "2025-03-04", "2025-03-04T13:31:00Z");

    struct Piece
    {
        const char *device;
        const char *start;
        const char *end;
        bool open;
        bool fromPrevious;
        bool toNext;
    };
    const std::vector<std::vector<Piece>> expected {
        {
            { "A", "2025-03-03T22:00:00Z", "2025-03-04T00:00:00Z", false, false, true },
            { "B", "2025-03-03T23:30:00Z", "2025-03-04T00:00:00Z", false, false, true },
        },
        {
            { "A", "2025-03-04T00:00:00Z", "2025-03-04T01:00:00Z", false, true, false },
            { "B", "2025-03-04T00:00:00Z", "2025-03-04T00:30:00Z", false, true, false },
            { "A", "2025-03-04T12:00:00Z", "2025-03-04T12:10:00Z", false, false, false },
            { "A", "2025-03-04T12:10:03Z", "2025-03-04T12:20:00Z", false, false, false },
            { "A", "2025-03-04T13:00:00Z", "2025-03-04T13:31:00Z", true, false, false },
        },
    };
    ASSERT_EQ(report.days.size(), 2);
    for (std::size_t d = 0; d < expected.size(); ++d) {
        const QList<SessionPiece> &pieces = report.days[static_cast<qsizetype>(d)].sessions;
        ASSERT_EQ(pieces.size(), expected[d].size()) << "day " << d;
        for (std::size_t i = 0; i < expected[d].size(); ++i) {
            const SessionPiece &piece = pieces[static_cast<qsizetype>(i)];
            const Piece &want = expected[d][i];
            const std::string where = "day " + std::to_string(d) + ", piece " + std::to_string(i);
            EXPECT_EQ(piece.deviceId.toStdString(), want.device) << where;
            EXPECT_EQ(piece.span, (Span { at(want.start), at(want.end) })) << where;
            EXPECT_EQ(piece.open, want.open) << where;
            EXPECT_EQ(piece.continuesFromPreviousDay, want.fromPrevious) << where;
            EXPECT_EQ(piece.continuesToNextDay, want.toNext) << where;
        }
    }
    // A meeting across midnight is on both days but one meeting of the range.
    EXPECT_EQ(report.days[0].totals.meetingCount, 1);
    EXPECT_EQ(report.days[1].totals.meetingCount, 1);
    EXPECT_EQ(report.totals.meetingCount, 1);
    EXPECT_EQ(report.totals.meetings, seconds(3600));
    EXPECT_EQ(report.totals.computerUse, seconds(2 * 3600 + 3600 + 600 + 597 + 31 * 60));
}

TEST(DayReportTest, DaysWithoutRecordsHaveNoData)
{
    const RangeReport report = reportOf(rowsOf({ { "A", "2025-03-05T09:00:00Z", "2025-03-05T10:00:00Z" } }, {}),
        "Asia/Seoul", "2025-03-03", "2025-03-04", "2025-03-06T00:00:00Z");
    ASSERT_EQ(report.days.size(), 2);
    EXPECT_FALSE(report.hasData);
    EXPECT_FALSE(report.days[0].hasData);
    EXPECT_FALSE(report.days[1].hasData);
    EXPECT_EQ(report.days[0].day.span.start, at("2025-03-02T15:00:00Z"));
}

} // namespace
} // namespace lumack::report
