#include "backend/supabase/HttpDate.h"

#include <array>
#include <chrono>

namespace lumack::backend {

namespace {

using namespace std::chrono;

constexpr std::array<QStringView, 7> kDays { u"Sun", u"Mon", u"Tue", u"Wed", u"Thu", u"Fri", u"Sat" };
constexpr std::array<QStringView, 12> kMonths { u"Jan", u"Feb", u"Mar", u"Apr", u"May", u"Jun", u"Jul", u"Aug", u"Sep",
    u"Oct", u"Nov", u"Dec" };

/// The value of the `count` ASCII digits at `pos`, or -1.
int digitsAt(QStringView text, qsizetype pos, int count)
{
    int value = 0;
    for (int i = 0; i < count; ++i) {
        const char16_t c = text[pos + i].unicode();
        if (c < u'0' || c > u'9')
            return -1;
        value = value * 10 + (c - u'0');
    }
    return value;
}

template<std::size_t N> int indexOf(const std::array<QStringView, N> &names, QStringView name)
{
    for (std::size_t i = 0; i < N; ++i) {
        if (names[i] == name)
            return static_cast<int>(i);
    }
    return -1;
}

} // namespace

std::optional<signals::Instant> parseHttpDate(QStringView text)
{
    // "Sat, 01 Mar 2025 09:15:10 GMT": fixed positions, 29 characters.
    if (text.size() != 29 || text.mid(3, 2) != u", " || text[7] != u' ' || text[11] != u' ' || text[16] != u' '
        || text[19] != u':' || text[22] != u':' || text.mid(25) != u" GMT")
        return std::nullopt;
    const int weekday = indexOf(kDays, text.mid(0, 3));
    const int monthIndex = indexOf(kMonths, text.mid(8, 3));
    const int dayNumber = digitsAt(text, 5, 2);
    const int yearNumber = digitsAt(text, 12, 4);
    const int hour = digitsAt(text, 17, 2);
    const int minute = digitsAt(text, 20, 2);
    const int second = digitsAt(text, 23, 2);
    if (weekday < 0 || monthIndex < 0 || dayNumber < 0 || yearNumber < 0 || hour < 0 || hour > 23 || minute < 0
        || minute > 59 || second < 0 || second > 59)
        return std::nullopt;
    const year_month_day date { year { yearNumber }, month { static_cast<unsigned>(monthIndex + 1) },
        day { static_cast<unsigned>(dayNumber) } };
    if (!date.ok())
        return std::nullopt;
    const sys_days days { date };
    if (static_cast<int>(std::chrono::weekday { days }.c_encoding()) != weekday)
        return std::nullopt;
    return signals::Instant(days) + hours(hour) + minutes(minute) + seconds(second);
}

QString formatHttpDate(signals::Instant at)
{
    const sys_days days = floor<std::chrono::days>(at);
    const year_month_day date { days };
    const hh_mm_ss time { floor<seconds>(at - days) };
    return QStringLiteral("%1, %2 %3 %4 %5:%6:%7 GMT")
        .arg(kDays[std::chrono::weekday { days }.c_encoding()])
        .arg(static_cast<unsigned>(date.day()), 2, 10, QLatin1Char('0'))
        .arg(kMonths[static_cast<unsigned>(date.month()) - 1])
        .arg(static_cast<int>(date.year()), 4, 10, QLatin1Char('0'))
        .arg(time.hours().count(), 2, 10, QLatin1Char('0'))
        .arg(time.minutes().count(), 2, 10, QLatin1Char('0'))
        .arg(time.seconds().count(), 2, 10, QLatin1Char('0'));
}

} // namespace lumack::backend
