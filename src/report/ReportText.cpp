#include "report/ReportText.h"

#include <cmath>

namespace lumack::report {

namespace {

/// The widest an application name is shown in the table, in terminal columns; a longer one is cut
/// and ends in an ellipsis, so one name can neither push the other columns away nor fill the output.
constexpr qsizetype kNameWidth = 40;

/// `name` as inert text on one line: control characters (C0, DEL, C1) and the Unicode line and
/// paragraph separators are written as `\xHH` or `\uHHHH`, so nothing in a window title a program
/// chose reaches the terminal as an escape sequence or breaks the table's lines.
QString printable(const QString &name)
{
    QString text;
    text.reserve(name.size());
    for (const QChar character : name) {
        const char16_t code = character.unicode();
        const bool control = code < 0x20 || (code >= 0x7F && code <= 0x9F) || code == 0x2028 || code == 0x2029;
        if (!control) {
            text += character;
            continue;
        }
        const bool byte = code <= 0xFF;
        text += (byte ? QStringLiteral("\\x") : QStringLiteral("\\u"))
            + QString::number(code, 16).toUpper().rightJustified(byte ? 2 : 4, u'0');
    }
    return text;
}

/// `name` cut to `width` display columns: the longest beginning that leaves a column for the
/// ellipsis, never splitting a surrogate pair. A name that fits is returned as it is.
QString cutToWidth(const QString &name, qsizetype width)
{
    if (displayWidth(name) <= width)
        return name;
    qsizetype used = 0;
    qsizetype end = 0;
    for (; end < name.size(); ++end) {
        const qsizetype next = used + displayWidth(QString(name[end]));
        if (next > width - 1)
            break;
        used = next;
    }
    if (end > 0 && name[end - 1].isHighSurrogate())
        --end;
    return name.first(end) + u'…';
}

class Writer
{
public:
    Writer(const RangeReport &report, Language language)
        : m_report(report)
        , m_language(language)
        , m_labels(ReportLabels::of(language))
    { }

    QString write()
    {
        const QString range = rangeText(m_report.from, m_report.to, m_language);
        if (!m_report.hasData)
            return label(m_labels.noData).arg(range) + u'\n';
        line(label(m_labels.title).arg(range) + QStringLiteral(" (%1)").arg(zoneName()) + dayLengthNote());
        totals(m_report.totals, 2);
        apps();
        const bool oneDay = m_report.days.size() == 1;
        for (const DayNumbers &day : m_report.days) {
            m_text += u'\n';
            if (!oneDay && !day.hasData) {
                line(dateText(day.day.date, m_language) + QStringLiteral("  ") + label(m_labels.noDataDay));
                continue;
            }
            if (!oneDay) {
                line(dateText(day.day.date, m_language) + lengthNote(day));
                totals(day.totals, 2);
            } else {
                line(label(m_labels.sessions));
            }
            sessions(day);
        }
        return m_text;
    }

private:
    QString label(const char *text) const { return ReportLabels::text(text); }
    QString zoneName() const { return QString::fromUtf8(m_report.zone.id()); }
    QString duration(std::chrono::microseconds time) const { return durationText(time, m_language); }

    void line(const QString &text) { m_text += text + u'\n'; }

    /// ", 23-hour day" for a one-day report of a daylight-saving day.
    QString dayLengthNote() const { return m_report.days.size() == 1 ? lengthNote(m_report.days.first()) : QString(); }

    QString lengthNote(const DayNumbers &day) const
    {
        const auto hours = std::chrono::floor<std::chrono::minutes>(day.day.span.length()).count() / 60.0;
        if (hours == 24)
            return {};
        return QStringLiteral(", ") + label(m_labels.dayLength).arg(hours);
    }

    void totals(const Totals &totals, int indent)
    {
        const QString pad(indent, u' ');
        const QStringList names { label(m_labels.computerUse), label(m_labels.active), label(m_labels.meetings) };
        qsizetype width = 0;
        for (const QString &name : names)
            width = std::max(width, displayWidth(name));
        line(pad + padded(names[0], width + 2) + duration(totals.computerUse));
        line(pad + padded(names[1], width + 2) + duration(totals.active));
        QString meetings = pad + padded(names[2], width + 2) + duration(totals.meetings);
        if (totals.meetingCount == 1)
            meetings += QStringLiteral(", ") + label(m_labels.oneMeeting);
        else if (totals.meetingCount > 1)
            meetings += QStringLiteral(", ") + label(m_labels.meetingCount).arg(totals.meetingCount);
        line(meetings);
    }

    void apps()
    {
        if (m_report.apps.isEmpty())
            return;
        m_text += u'\n';
        line(label(m_labels.focusByApp));
        qsizetype nameWidth = 0;
        qsizetype timeWidth = 0;
        for (const AppFocus &app : m_report.apps) {
            nameWidth = std::max(nameWidth, displayWidth(appName(app)));
            timeWidth = std::max(timeWidth, displayWidth(duration(app.time)));
        }
        for (const AppFocus &app : m_report.apps) {
            line(QStringLiteral("  ") + padded(appName(app), nameWidth + 2) + padded(duration(app.time), timeWidth + 2)
                + shareText(app.share));
        }
    }

    QString appName(const AppFocus &app) const
    {
        if (!app.appName.isEmpty())
            return cutToWidth(printable(app.appName), kNameWidth);
        return app.bundleId.isEmpty() ? label(m_labels.unknownApp) : cutToWidth(printable(app.bundleId), kNameWidth);
    }

    static QString shareText(double share)
    {
        const long percent = std::lround(share * 100);
        if (percent == 0 && share > 0)
            return QStringLiteral("<1%");
        return QStringLiteral("%1%").arg(percent);
    }

    /// "HH:mm" in the report's zone; the end of the day reads "24:00".
    QString clock(Instant at, const DayNumbers &day) const
    {
        if (at == day.day.span.end)
            return QStringLiteral("24:00");
        return signals::toDateTime(at).toTimeZone(m_report.zone).toString(QStringLiteral("HH:mm"));
    }

    void sessions(const DayNumbers &day)
    {
        for (const SessionPiece &piece : day.sessions) {
            QStringList notes;
            if (piece.open)
                notes << label(m_labels.open);
            if (piece.continuesFromPreviousDay)
                notes << label(m_labels.fromPreviousDay);
            if (piece.continuesToNextDay)
                notes << label(m_labels.toNextDay);
            QString text
                = QStringLiteral("  %1–%2  %3")
                      .arg(clock(piece.span.start, day), clock(piece.span.end, day), duration(piece.span.length()));
            if (!notes.isEmpty())
                text += QStringLiteral("  (%1)").arg(notes.join(QStringLiteral(", ")));
            line(text);
        }
    }

    const RangeReport &m_report;
    Language m_language;
    const ReportLabels &m_labels;
    QString m_text;
};

} // namespace

QString reportText(const RangeReport &report, Language language)
{
    return Writer(report, language).write();
}

} // namespace lumack::report
