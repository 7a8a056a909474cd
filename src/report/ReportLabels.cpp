#include "report/ReportLabels.h"

#include <QLocale>

namespace lumack::report {

namespace {

constexpr ReportLabels kKorean {
    .title = "사용 보고서: %1",
    .computerUse = "컴퓨터 사용",
    .active = "활동",
    .meetings = "회의",
    .oneMeeting = "1회",
    .meetingCount = "%1회",
    .focusByApp = "앱별 사용 시간",
    .sessions = "사용 세션",
    .open = "진행 중",
    .fromPreviousDay = "전날부터 이어짐",
    .toNextDay = "다음 날로 이어짐",
    .noData = "%1의 기록이 없습니다.",
    .noDataDay = "기록 없음",
    .otherApps = "기타 앱",
    .unknownApp = "알 수 없는 앱",
    .meeting = "회의",
    .now = "지금",
    .dayLength = "%1시간인 날",
};

constexpr ReportLabels kEnglish {
    .title = "Usage report: %1",
    .computerUse = "Computer use",
    .active = "Active",
    .meetings = "Meetings",
    .oneMeeting = "1 meeting",
    .meetingCount = "%1 meetings",
    .focusByApp = "Focus by application",
    .sessions = "Sessions",
    .open = "open",
    .fromPreviousDay = "from the previous day",
    .toNextDay = "continues next day",
    .noData = "No data for %1.",
    .noDataDay = "no data",
    .otherApps = "Other apps",
    .unknownApp = "Unknown application",
    .meeting = "Meeting",
    .now = "now",
    .dayLength = "%1-hour day",
};

} // namespace

Language reportLanguage(const QString &languageCode)
{
    return languageCode == u"ko" ? Language::Korean : Language::English;
}

const ReportLabels &ReportLabels::of(Language language)
{
    return language == Language::Korean ? kKorean : kEnglish;
}

QString durationText(std::chrono::microseconds time, Language language)
{
    const qint64 seconds = std::max<qint64>(0, std::chrono::floor<std::chrono::seconds>(time).count());
    const qint64 hours = seconds / 3600;
    const qint64 minutes = seconds % 3600 / 60;
    const bool korean = language == Language::Korean;
    if (hours > 0) {
        return korean ? QStringLiteral("%1시간 %2분").arg(hours).arg(minutes)
                      : QStringLiteral("%1 h %2 min").arg(hours).arg(minutes, 2, 10, QLatin1Char('0'));
    }
    if (minutes > 0)
        return korean ? QStringLiteral("%1분").arg(minutes) : QStringLiteral("%1 min").arg(minutes);
    return korean ? QStringLiteral("%1초").arg(seconds) : QStringLiteral("%1 s").arg(seconds);
}

qsizetype displayWidth(const QString &text)
{
    qsizetype width = 0;
    for (const QChar character : text) {
        const char16_t code = character.unicode();
        const bool wide = (code >= 0x1100 && code <= 0x115F) || (code >= 0x2E80 && code <= 0xA4CF)
            || (code >= 0xAC00 && code <= 0xD7A3) || (code >= 0xF900 && code <= 0xFAFF)
            || (code >= 0xFF00 && code <= 0xFF60);
        width += wide ? 2 : 1;
    }
    return width;
}

QString padded(const QString &text, qsizetype width)
{
    return text + QString(std::max<qsizetype>(0, width - displayWidth(text)), u' ');
}

QString dateText(QDate date, Language language)
{
    const QString iso = date.toString(Qt::ISODate);
    if (language == Language::Korean) {
        const QLocale korean(QLocale::Korean, QLocale::SouthKorea);
        return QStringLiteral("%1 (%2)").arg(iso, korean.dayName(date.dayOfWeek(), QLocale::ShortFormat));
    }
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    return QStringLiteral("%1 %2").arg(english.dayName(date.dayOfWeek(), QLocale::ShortFormat), iso);
}

QString rangeText(QDate from, QDate to, Language language)
{
    if (from == to)
        return dateText(from, language);
    return QStringLiteral("%1 – %2").arg(dateText(from, language), dateText(to, language));
}

} // namespace lumack::report
