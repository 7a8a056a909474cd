#include "signals/IsoInstant.h"

#include <array>
#include <cstdio>

namespace lumack::signals {

namespace {

using namespace std::chrono;

QString format(Instant at, bool withMillis)
{
    const auto day = floor<days>(at);
    const year_month_day date { day };
    const hh_mm_ss time { floor<milliseconds>(at - day) };
    std::array<char, 40> buffer {};
    int length = 0;
    if (withMillis) {
        length = std::snprintf(buffer.data(), buffer.size(), "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ",
            static_cast<int>(date.year()), static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
            static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
            static_cast<int>(time.seconds().count()), static_cast<int>(time.subseconds().count()));
    } else {
        length = std::snprintf(buffer.data(), buffer.size(), "%04d-%02u-%02uT%02d:%02d:%02dZ",
            static_cast<int>(date.year()), static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
            static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
            static_cast<int>(time.seconds().count()));
    }
    return QString::fromLatin1(buffer.data(), length);
}

/// Reads exactly `count` ASCII digits at `pos`; advances `pos` on success.
bool readDigits(QStringView text, qsizetype &pos, int count, int &value)
{
    if (pos + count > text.size())
        return false;
    value = 0;
    for (int i = 0; i < count; ++i) {
        const char16_t c = text[pos + i].unicode();
        if (c < u'0' || c > u'9')
            return false;
        value = value * 10 + (c - u'0');
    }
    pos += count;
    return true;
}

bool expect(QStringView text, qsizetype &pos, char16_t c)
{
    if (pos >= text.size() || text[pos].unicode() != c)
        return false;
    ++pos;
    return true;
}

} // namespace

QString formatIsoSeconds(Instant at)
{
    return format(at, false);
}

QString formatIsoMillis(Instant at)
{
    return format(at, true);
}

std::optional<Instant> parseIsoInstant(QStringView text, FractionalSeconds fractions)
{
    qsizetype pos = 0;
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    if (!readDigits(text, pos, 4, y) || !expect(text, pos, u'-') || !readDigits(text, pos, 2, mo)
        || !expect(text, pos, u'-') || !readDigits(text, pos, 2, d) || !expect(text, pos, u'T')
        || !readDigits(text, pos, 2, h) || !expect(text, pos, u':') || !readDigits(text, pos, 2, mi)
        || !expect(text, pos, u':') || !readDigits(text, pos, 2, s))
        return std::nullopt;

    microseconds fraction { 0 };
    if (pos < text.size() && text[pos] == u'.') {
        if (fractions == FractionalSeconds::Reject)
            return std::nullopt;
        ++pos;
        const qsizetype start = pos;
        std::int64_t micros = 0;
        int scale = 100000;
        while (pos < text.size() && text[pos] >= u'0' && text[pos] <= u'9') {
            micros += (text[pos].unicode() - u'0') * scale;
            scale /= 10;
            ++pos;
        }
        if (pos == start)
            return std::nullopt;
        fraction = microseconds(micros);
    }

    minutes offset { 0 };
    if (pos < text.size() && text[pos] == u'Z') {
        ++pos;
    } else if (pos < text.size() && (text[pos] == u'+' || text[pos] == u'-')) {
        const bool negative = text[pos] == u'-';
        ++pos;
        int oh = 0, om = 0;
        if (!readDigits(text, pos, 2, oh) || !expect(text, pos, u':') || !readDigits(text, pos, 2, om) || oh > 23
            || om > 59)
            return std::nullopt;
        offset = minutes(oh * 60 + om) * (negative ? -1 : 1);
    } else {
        return std::nullopt;
    }
    if (pos != text.size())
        return std::nullopt;

    const year_month_day date { year { y }, month { static_cast<unsigned>(mo) }, day { static_cast<unsigned>(d) } };
    if (!date.ok() || h > 23 || mi > 59 || s > 59)
        return std::nullopt;
    return Instant(sys_days(date)) + hours(h) + minutes(mi) + seconds(s) + fraction - offset;
}

} // namespace lumack::signals
