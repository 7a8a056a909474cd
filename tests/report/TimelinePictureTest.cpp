#include "report/TimelinePicture.h"
#include "support/TickBuilder.h"

#include <QRawFont>
#include <QRegularExpression>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <vector>

namespace lumack::report {
namespace {

using test::at;

struct SvgRect
{
    QRectF rect;
    QString fill; ///< of the rectangle or of the group around it
};

struct SvgText
{
    QPointF at;
    QString text;
};

/// The filled rectangles and the texts of an SVG document, in document order.
struct SvgContent
{
    std::vector<SvgRect> rects;
    std::vector<SvgText> texts;
    QRectF viewBox;
    bool wellFormed = false;
};

SvgContent parseSvg(const QByteArray &svg)
{
    SvgContent content;
    QXmlStreamReader reader(svg);
    QStringList fills;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            const QXmlStreamAttributes attributes = reader.attributes();
            const auto number = [&](const char *name) { return attributes.value(QLatin1StringView(name)).toDouble(); };
            const QString fill = attributes.hasAttribute(QStringLiteral("fill"))
                ? attributes.value(QStringLiteral("fill")).toString()
                : (fills.isEmpty() ? QString() : fills.last());
            fills.append(fill);
            if (reader.name() == u"svg") {
                const QStringList box = attributes.value(QStringLiteral("viewBox")).toString().split(u' ');
                if (box.size() == 4)
                    content.viewBox
                        = QRectF(box[0].toDouble(), box[1].toDouble(), box[2].toDouble(), box[3].toDouble());
            } else if (reader.name() == u"rect") {
                content.rects.push_back({ QRectF(number("x"), number("y"), number("width"), number("height")), fill });
            } else if (reader.name() == u"text") {
                const QPointF point(number("x"), number("y"));
                content.texts.push_back({ point, reader.readElementText() });
                fills.removeLast();
            }
        } else if (reader.isEndElement()) {
            if (!fills.isEmpty())
                fills.removeLast();
        }
    }
    content.wellFormed = !reader.hasError();
    return content;
}

bool hasText(const SvgContent &svg, const QString &text)
{
    return std::any_of(svg.texts.begin(), svg.texts.end(), [&](const SvgText &item) { return item.text == text; });
}

/// The two-digit texts (hour labels) in document order.
QStringList hourLabels(const SvgContent &svg)
{
    static const QRegularExpression twoDigits(QStringLiteral("^\\d\\d$"));
    QStringList hours;
    for (const SvgText &item : svg.texts) {
        if (twoDigits.match(item.text).hasMatch())
            hours.append(item.text);
    }
    return hours;
}

/// A bar drawn for `span` inside `lane`: a rectangle from the span's start to its end on the time
/// axis, within the lane's height.
bool hasBar(const SvgContent &svg, const TimelinePicture &picture, qsizetype day, qsizetype lane, const Span &span)
{
    const QRectF laneRect = picture.laneRect(day, lane);
    const double left = picture.xOf(day, span.start);
    const double right = picture.xOf(day, span.end);
    return std::any_of(svg.rects.begin(), svg.rects.end(), [&](const SvgRect &item) {
        return std::abs(item.rect.left() - left) < 0.5 && std::abs(item.rect.right() - right) < 0.5
            && item.rect.top() >= laneRect.top() && item.rect.bottom() <= laneRect.bottom() && item.rect.height() > 0;
    });
}

RangeReport dayReport(const char *zone, QDate day, ReportRows rows, const char *now)
{
    return buildReport(rows, day, day, QTimeZone(QByteArray(zone)), at(now));
}

TEST(TimelinePictureTest, HourTicksFollowLocalTimeOnDaylightSavingDays)
{
    QStringList ordinary;
    for (int hour = 0; hour <= 24; ++hour)
        ordinary.append(QStringLiteral("%1").arg(hour, 2, 10, QLatin1Char('0')));
    QStringList spring = ordinary;
    spring.removeAt(2);
    QStringList berlinAutumn = ordinary;
    berlinAutumn.insert(2, QStringLiteral("02"));
    QStringList newYorkAutumn = ordinary;
    newYorkAutumn.insert(1, QStringLiteral("01"));

    struct Case
    {
        const char *name;
        const char *zone;
        QDate day;
        QStringList hours;
    };
    const Case cases[] = {
        { "an ordinary day", "Europe/Berlin", QDate(2025, 3, 3), ordinary },
        { "Berlin, clocks forward at 02:00", "Europe/Berlin", QDate(2025, 3, 30), spring },
        { "Berlin, clocks back at 03:00", "Europe/Berlin", QDate(2025, 10, 26), berlinAutumn },
        { "New York, clocks back at 02:00", "America/New_York", QDate(2025, 11, 2), newYorkAutumn },
    };
    for (const Case &c : cases) {
        const RangeReport report = dayReport(c.zone, c.day, {}, "2026-01-01T00:00:00Z");
        const SvgContent svg = parseSvg(TimelinePicture(report, Language::English).svg());
        EXPECT_TRUE(svg.wellFormed) << c.name;
        EXPECT_EQ(hourLabels(svg).join(u' ').toStdString(), c.hours.join(u' ').toStdString()) << c.name;
    }
}

TEST(TimelinePictureTest, LanesHoldTheBarsOfSessionsPresenceAndTopApplications)
{
    ReportRows rows;
    rows.sessions.append({ u"A"_qs, { at("2025-03-03T07:00:00Z"), at("2025-03-03T11:00:00Z") }, false, {} });
    rows.sessions.append(
        { u"A"_qs, { at("2025-03-03T13:00:00Z"), at("2025-03-03T14:00:00Z") }, true, at("2025-03-03T14:00:00Z") });
    rows.events.append({ EventKind::Presence, { at("2025-03-03T07:10:00Z"), at("2025-03-03T07:40:00Z") }, {}, {} });
    rows.events.append({ EventKind::Meeting, { at("2025-03-03T09:00:00Z"), at("2025-03-03T09:45:00Z") }, {}, {} });
    // Seven applications, the longest first: six lanes of their own, the seventh among the others.
    for (int i = 0; i < 7; ++i) {
        const Instant start = at("2025-03-03T07:00:00Z") + std::chrono::minutes(10 * i);
        rows.events.append({ EventKind::Focus, { start, start + std::chrono::minutes(10 - i) },
            QStringLiteral("com.example.app%1").arg(i), QStringLiteral("App %1").arg(i) });
    }
    const RangeReport report = dayReport("Europe/Berlin", QDate(2025, 3, 3), rows, "2025-03-03T14:05:00Z");
    const TimelinePicture picture(report, Language::English);
    const SvgContent svg = parseSvg(picture.svg());
    ASSERT_TRUE(svg.wellFormed);
    EXPECT_EQ(svg.viewBox, QRectF(QPointF(0, 0), QSizeF(picture.size())));
    EXPECT_EQ(picture.size().width(), 1200);

    const QStringList lanes { u"Computer use"_qs, u"Active"_qs, u"App 0"_qs, u"App 1"_qs, u"App 2"_qs, u"App 3"_qs,
        u"App 4"_qs, u"App 5"_qs, u"Other apps"_qs };
    EXPECT_EQ(picture.laneNames(), lanes);
    for (const QString &text : lanes + QStringList { u"Meeting"_qs, u"now"_qs })
        EXPECT_TRUE(hasText(svg, text)) << text.toStdString();

    const DayNumbers &day = report.days.first();
    for (const SessionPiece &piece : day.sessions)
        EXPECT_TRUE(hasBar(svg, picture, 0, 0, piece.span))
            << "session " << piece.span.start.time_since_epoch().count();
    EXPECT_TRUE(hasBar(svg, picture, 0, 1, day.presence.first()));
    for (const AppFocus &app : day.apps) {
        const qsizetype own = lanes.indexOf(app.appName);
        const qsizetype lane = own >= 0 ? own : lanes.size() - 1;
        EXPECT_TRUE(hasBar(svg, picture, 0, lane, app.spans.first())) << app.appName.toStdString();
    }
    // The meeting is marked across every lane.
    const double meetingLeft = picture.xOf(0, at("2025-03-03T09:00:00Z"));
    const bool meetingBand = std::any_of(svg.rects.begin(), svg.rects.end(), [&](const SvgRect &item) {
        return std::abs(item.rect.left() - meetingLeft) < 0.5 && item.rect.top() <= picture.laneRect(0, 0).top()
            && item.rect.bottom() >= picture.laneRect(0, lanes.size() - 1).bottom();
    });
    EXPECT_TRUE(meetingBand);
}

TEST(TimelinePictureTest, KoreanPngHasTheLayoutSizeAndAFontWithHangul)
{
    ReportRows rows;
    rows.sessions.append({ u"A"_qs, { at("2025-03-03T00:00:00Z"), at("2025-03-03T06:00:00Z") }, false, {} });
    rows.events.append({ EventKind::Focus, { at("2025-03-03T01:00:00Z"), at("2025-03-03T02:00:00Z") },
        u"com.example.memo"_qs, u"메모장"_qs });
    const RangeReport report = dayReport("Asia/Seoul", QDate(2025, 3, 3), rows, "2025-03-04T00:00:00Z");
    const TimelinePicture picture(report, Language::Korean);

    const QStringList lanes { u"컴퓨터 사용"_qs, u"활동"_qs, u"메모장"_qs };
    EXPECT_EQ(picture.laneNames(), lanes);
    const QRawFont font = QRawFont::fromFont(picture.font());
    for (const QString &lane : lanes) {
        for (const QChar character : lane)
            EXPECT_TRUE(character.isSpace() || font.supportsCharacter(character)) << lane.toStdString();
    }

    QImage image;
    ASSERT_TRUE(image.loadFromData(picture.png(), "PNG"));
    EXPECT_EQ(image.size(), picture.size());
    EXPECT_EQ(image.width(), 1200);
    // Seoul is UTC+9: the session covers 09:00 to 15:00 local time, the afternoon is empty.
    const QRectF usage = picture.laneRect(0, 0);
    const auto pixel = [&](const char *time) {
        return image.pixelColor(static_cast<int>(picture.xOf(0, at(time))), static_cast<int>(usage.center().y()));
    };
    const QColor inside = pixel("2025-03-03T03:00:00Z");
    const QColor outside = pixel("2025-03-03T09:30:00Z");
    EXPECT_NE(inside, outside);
    EXPECT_GT(inside.blue(), inside.red()) << inside.name().toStdString();
    EXPECT_GT(outside.lightness(), 230) << outside.name().toStdString();
}

} // namespace
} // namespace lumack::report
