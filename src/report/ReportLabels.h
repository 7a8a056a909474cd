#pragma once

#include <QDate>
#include <QString>

#include <chrono>

// The words of a report for its reader: Korean, or English for every other language.
namespace lumack::report {

enum class Language { Korean, English };

/// Korean for the language code "ko", English for any other code.
Language reportLanguage(const QString &languageCode);

struct ReportLabels
{
    const char *title; ///< "%1": the date or the range
    const char *computerUse;
    const char *active;
    const char *meetings;
    const char *oneMeeting;
    const char *meetingCount; ///< "%1": the number of meetings, more than one
    const char *focusByApp;
    const char *sessions;
    const char *open;
    const char *fromPreviousDay;
    const char *toNextDay;
    const char *noData; ///< "%1": the date or the range
    const char *noDataDay;
    const char *otherApps;
    const char *unknownApp;
    const char *meeting;
    const char *now;
    const char *dayLength; ///< "%1": the hours of a daylight-saving day

    static const ReportLabels &of(Language language);
    static QString text(const char *label) { return QString::fromUtf8(label); }
};

/// "2 h 05 min", "45 min", "30 s" / "2시간 5분", "45분", "30초": whole seconds, floored.
QString durationText(std::chrono::microseconds time, Language language);

/// The columns `text` takes on a terminal: two for wide (Hangul, CJK) characters, one otherwise.
qsizetype displayWidth(const QString &text);

/// `text` followed by spaces up to `width` terminal columns.
QString padded(const QString &text, qsizetype width);

/// "Sat 2025-03-01" / "2025-03-01 (토)".
QString dateText(QDate date, Language language);

/// The date, or "first – last" for a range of days.
QString rangeText(QDate from, QDate to, Language language);

} // namespace lumack::report
