#include "report/ReportJson.h"
#include "report/ReportText.h"
#include "support/TickBuilder.h"

#include <QJsonArray>

#include <gtest/gtest.h>

namespace lumack::report {
namespace {

using test::at;

/// Sunday 2025-10-26 in Berlin, the 25-hour day: a session from the evening before (two rows split
/// at midnight), an open session, presence, focus of a named and an unnamed application, a meeting.
RangeReport berlinReport(QDate from, QDate to)
{
    ReportRows rows;
    rows.sessions.append(
        { u"A"_qs, { at("2025-10-25T20:30:00Z"), at("2025-10-25T22:00:00Z") }, false, at("2025-10-25T22:00:00Z") });
    rows.sessions.append(
        { u"A"_qs, { at("2025-10-25T22:00:00Z"), at("2025-10-26T00:40:00Z") }, false, at("2025-10-26T00:40:00Z") });
    rows.sessions.append(
        { u"A"_qs, { at("2025-10-26T08:00:00Z"), at("2025-10-26T08:20:00Z") }, true, at("2025-10-26T08:20:00Z") });
    rows.events.append({ EventKind::Presence, { at("2025-10-25T22:10:00Z"), at("2025-10-25T22:55:00Z") }, {}, {} });
    rows.events.append({ EventKind::Focus, { at("2025-10-25T22:00:00Z"), at("2025-10-25T23:30:00Z") },
        u"com.example.editor"_qs, u"Editor"_qs });
    rows.events.append({ EventKind::Focus, { at("2025-10-25T23:30:00Z"), at("2025-10-25T23:30:40Z") }, {}, {} });
    rows.events.append({ EventKind::Meeting, { at("2025-10-26T08:00:00Z"), at("2025-10-26T08:15:00Z") }, {}, {} });
    return buildReport(rows, from, to, QTimeZone(QByteArrayLiteral("Europe/Berlin")), at("2025-10-26T08:21:30Z"));
}

TEST(ReportFormatsTest, TextShowsTotalsApplicationsAndSessionsInLocalTime)
{
    struct Case
    {
        const char *name;
        QDate from;
        QDate to;
        Language language;
        const char *text;
    };
    const Case cases[] = {
        { "one day in English", QDate(2025, 10, 26), QDate(2025, 10, 26), Language::English,
            "Usage report: Sun 2025-10-26 (Europe/Berlin), 25-hour day\n"
            "  Computer use  3 h 01 min\n"
            "  Active        45 min\n"
            "  Meetings      15 min, 1 meeting\n"
            "\n"
            "Focus by application\n"
            "  Editor               1 h 30 min  99%\n"
            "  Unknown application  40 s        1%\n"
            "\n"
            "Sessions\n"
            "  00:00–02:40  2 h 40 min  (from the previous day)\n"
            "  09:00–09:21  21 min  (open)\n" },
        { "one day in Korean, aligned for wide characters", QDate(2025, 10, 26), QDate(2025, 10, 26), Language::Korean,
            "사용 보고서: 2025-10-26 (일) (Europe/Berlin), 25시간인 날\n"
            "  컴퓨터 사용  3시간 1분\n"
            "  활동         45분\n"
            "  회의         15분, 1회\n"
            "\n"
            "앱별 사용 시간\n"
            "  Editor         1시간 30분  99%\n"
            "  알 수 없는 앱  40초        1%\n"
            "\n"
            "사용 세션\n"
            "  00:00–02:40  2시간 40분  (전날부터 이어짐)\n"
            "  09:00–09:21  21분  (진행 중)\n" },
        { "a range: each day with its totals and sessions", QDate(2025, 10, 25), QDate(2025, 10, 27), Language::English,
            "Usage report: Sat 2025-10-25 – Mon 2025-10-27 (Europe/Berlin)\n"
            "  Computer use  4 h 31 min\n"
            "  Active        45 min\n"
            "  Meetings      15 min, 1 meeting\n"
            "\n"
            "Focus by application\n"
            "  Editor               1 h 30 min  99%\n"
            "  Unknown application  40 s        1%\n"
            "\n"
            "Sat 2025-10-25\n"
            "  Computer use  1 h 30 min\n"
            "  Active        0 s\n"
            "  Meetings      0 s\n"
            "  22:30–24:00  1 h 30 min  (continues next day)\n"
            "\n"
            "Sun 2025-10-26, 25-hour day\n"
            "  Computer use  3 h 01 min\n"
            "  Active        45 min\n"
            "  Meetings      15 min, 1 meeting\n"
            "  00:00–02:40  2 h 40 min  (from the previous day)\n"
            "  09:00–09:21  21 min  (open)\n"
            "\n"
            "Mon 2025-10-27  no data\n" },
        { "a day without records", QDate(2025, 10, 28), QDate(2025, 10, 28), Language::Korean,
            "2025-10-28 (화)의 기록이 없습니다.\n" },
    };
    for (const Case &c : cases)
        EXPECT_EQ(reportText(berlinReport(c.from, c.to), c.language).toStdString(), c.text) << c.name;
}

/// Application names come from other programs' windows: the text table shows them on one line each,
/// without anything a terminal would act on, and no wider than the table's name column.
TEST(ReportFormatsTest, TextShowsApplicationNamesAsInertTextOfBoundedWidth)
{
    struct Case
    {
        const char *name;
        QString appName;
        QString shown;
    };
    const Case cases[] = {
        { "an escape sequence", u"Evil\x1b[31mRed"_qs, u"Evil\\x1B[31mRed"_qs },
        { "a line break and a tab", u"Two\nLines\tTab"_qs, u"Two\\x0ALines\\x09Tab"_qs },
        { "C1 controls and a line separator", u"a\u009Bb\u2028c"_qs, u"a\\x9Bb\\u2028c"_qs },
        { "a name of exactly the width", QString(40, u'n'), QString(40, u'n') },
        { "a name one past the width", QString(41, u'n'), QString(39, u'n') + u'…' },
        { "a megabyte of name", QString(1 << 20, u'x'), QString(39, u'x') + u'…' },
        { "wide characters count twice", QString(25, u'가'), QString(19, u'가') + u'…' },
    };
    for (const Case &c : cases) {
        ReportRows rows;
        rows.sessions.append(
            { u"A"_qs, { at("2025-03-03T08:00:00Z"), at("2025-03-03T09:00:00Z") }, false, at("2025-03-03T09:00:00Z") });
        rows.events.append({ EventKind::Focus, { at("2025-03-03T08:00:00Z"), at("2025-03-03T08:30:00Z") },
            u"com.example.app"_qs, c.appName });
        const RangeReport report = buildReport(rows, QDate(2025, 3, 3), QDate(2025, 3, 3),
            QTimeZone(QByteArrayLiteral("UTC")), at("2025-03-04T00:00:00Z"));
        const QString text = reportText(report, Language::English);
        const QStringList lines = text.split(u'\n');
        const qsizetype heading = lines.indexOf(u"Focus by application"_qs);
        ASSERT_GE(heading, 0) << c.name;
        EXPECT_EQ(lines.value(heading + 1), u"  "_qs + c.shown + u"  30 min  100%"_qs) << c.name;
        EXPECT_EQ(lines.value(heading + 2), QString()) << c.name;
        EXPECT_LT(text.size(), 1000) << c.name;
    }
}

TEST(ReportFormatsTest, JsonGivesWholeSecondsAndLocalTimesWithTheirOffsets)
{
    const QJsonObject json = reportJson(berlinReport(QDate(2025, 10, 26), QDate(2025, 10, 26)));
    EXPECT_EQ(json.value(u"timeZone").toString(), u"Europe/Berlin");
    EXPECT_EQ(json.value(u"from").toString(), u"2025-10-26");
    EXPECT_TRUE(json.value(u"hasData").toBool());
    const QJsonObject totals = json.value(u"totals").toObject();
    EXPECT_EQ(totals.value(u"computerUseSeconds").toInteger(), 9600 + 1290);
    EXPECT_EQ(totals.value(u"activeSeconds").toInteger(), 2700);
    EXPECT_EQ(totals.value(u"meetingSeconds").toInteger(), 900);
    EXPECT_EQ(totals.value(u"meetingCount").toInteger(), 1);
    EXPECT_EQ(totals.value(u"focusSeconds").toInteger(), 5440);
    const QJsonObject editor = json.value(u"apps").toArray().first().toObject();
    EXPECT_EQ(editor.value(u"bundleId").toString(), u"com.example.editor");
    EXPECT_EQ(editor.value(u"seconds").toInteger(), 5400);
    EXPECT_DOUBLE_EQ(editor.value(u"share").toDouble(), 0.9926);

    const QJsonObject day = json.value(u"days").toArray().first().toObject();
    EXPECT_EQ(day.value(u"start").toString(), u"2025-10-26T00:00:00+02:00");
    EXPECT_EQ(day.value(u"end").toString(), u"2025-10-27T00:00:00+01:00");
    EXPECT_EQ(day.value(u"seconds").toInteger(), 25 * 3600);
    const QJsonArray sessions = day.value(u"sessions").toArray();
    ASSERT_EQ(sessions.size(), 2);
    const QJsonObject split = sessions[0].toObject();
    EXPECT_EQ(split.value(u"start").toString(), u"2025-10-26T00:00:00+02:00");
    EXPECT_EQ(split.value(u"end").toString(), u"2025-10-26T02:40:00+02:00");
    EXPECT_TRUE(split.value(u"continuesFromPreviousDay").toBool());
    EXPECT_FALSE(split.value(u"open").toBool());
    const QJsonObject open = sessions[1].toObject();
    EXPECT_EQ(open.value(u"end").toString(), u"2025-10-26T09:21:30+01:00");
    EXPECT_EQ(open.value(u"seconds").toInteger(), 1290);
    EXPECT_TRUE(open.value(u"open").toBool());
    EXPECT_EQ(
        day.value(u"meetings").toArray().first().toObject().value(u"start").toString(), u"2025-10-26T09:00:00+01:00");
}

} // namespace
} // namespace lumack::report
