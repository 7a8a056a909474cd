#include "report/ReportJson.h"

#include "signals/IsoInstant.h"

#include <QJsonArray>

#include <cmath>

namespace lumack::report {

namespace {

qint64 seconds(std::chrono::microseconds time)
{
    return std::chrono::floor<std::chrono::seconds>(time).count();
}

QString localTime(Instant at, const QTimeZone &zone)
{
    return signals::toDateTime(at).toTimeZone(zone).toString(Qt::ISODate);
}

QJsonObject totalsJson(const Totals &totals)
{
    return { { u"computerUseSeconds"_qs, seconds(totals.computerUse) }, { u"activeSeconds"_qs, seconds(totals.active) },
        { u"meetingSeconds"_qs, seconds(totals.meetings) }, { u"meetingCount"_qs, totals.meetingCount },
        { u"focusSeconds"_qs, seconds(totals.focus) } };
}

QJsonArray appsJson(const QList<AppFocus> &apps)
{
    QJsonArray array;
    for (const AppFocus &app : apps) {
        array.append(QJsonObject { { u"bundleId"_qs, app.bundleId }, { u"appName"_qs, app.appName },
            { u"seconds"_qs, seconds(app.time) }, { u"share"_qs, std::round(app.share * 10000) / 10000 } });
    }
    return array;
}

QJsonObject dayJson(const DayNumbers &day, const QTimeZone &zone)
{
    QJsonArray sessions;
    for (const SessionPiece &piece : day.sessions) {
        sessions.append(QJsonObject { { u"start"_qs, localTime(piece.span.start, zone) },
            { u"end"_qs, localTime(piece.span.end, zone) }, { u"seconds"_qs, seconds(piece.span.length()) },
            { u"deviceId"_qs, piece.deviceId }, { u"open"_qs, piece.open },
            { u"continuesFromPreviousDay"_qs, piece.continuesFromPreviousDay },
            { u"continuesToNextDay"_qs, piece.continuesToNextDay } });
    }
    QJsonArray meetings;
    for (const Span &meeting : day.meetings) {
        meetings.append(QJsonObject { { u"start"_qs, localTime(meeting.start, zone) },
            { u"end"_qs, localTime(meeting.end, zone) }, { u"seconds"_qs, seconds(meeting.length()) } });
    }
    return { { u"date"_qs, day.day.date.toString(Qt::ISODate) }, { u"start"_qs, localTime(day.day.span.start, zone) },
        { u"end"_qs, localTime(day.day.span.end, zone) }, { u"seconds"_qs, seconds(day.day.span.length()) },
        { u"hasData"_qs, day.hasData }, { u"totals"_qs, totalsJson(day.totals) }, { u"apps"_qs, appsJson(day.apps) },
        { u"sessions"_qs, sessions }, { u"meetings"_qs, meetings } };
}

} // namespace

QJsonObject reportJson(const RangeReport &report)
{
    QJsonArray days;
    for (const DayNumbers &day : report.days)
        days.append(dayJson(day, report.zone));
    return { { u"timeZone"_qs, QString::fromUtf8(report.zone.id()) }, { u"from"_qs, report.from.toString(Qt::ISODate) },
        { u"to"_qs, report.to.toString(Qt::ISODate) }, { u"now"_qs, signals::formatIsoSeconds(report.now) },
        { u"hasData"_qs, report.hasData }, { u"totals"_qs, totalsJson(report.totals) },
        { u"apps"_qs, appsJson(report.apps) }, { u"days"_qs, days } };
}

} // namespace lumack::report
