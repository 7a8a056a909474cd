#include "cli/DayRangeOptions.h"

#include "cli/CommandLine.h"
#include "cli/Subcommand.h"

#include <QRegularExpression>

namespace lumack::cli {

namespace {

/// A calendar date written YYYY-MM-DD; nothing for any other text or a date that does not exist.
std::optional<QDate> dateFrom(const QString &text)
{
    static const QRegularExpression form(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}$"));
    if (!form.match(text).hasMatch())
        return std::nullopt;
    const QDate date = QDate::fromString(text, Qt::ISODate);
    return date.isValid() ? std::optional(date) : std::nullopt;
}

} // namespace

DayRangeOptions::DayRangeOptions(QStringView command)
    : m_day(commandOption(command, u"day"))
    , m_from(commandOption(command, u"from"))
    , m_to(commandOption(command, u"to"))
{ }

void DayRangeOptions::addTo(QCommandLineParser &parser) const
{
    parser.addOptions({ m_day, m_from, m_to });
}

std::variant<std::optional<DayRange>, int> DayRangeOptions::read(
    const QCommandLineParser &parser, QStringView command, QStringView noun, QIODevice &errors) const
{
    const bool range = parser.isSet(m_from) || parser.isSet(m_to);
    if (parser.isSet(m_day) && range)
        return usageError(errors, command, QStringLiteral("give either --day or --from and --to, not both"));
    if (range && !(parser.isSet(m_from) && parser.isSet(m_to)))
        return usageError(errors, command, QStringLiteral("--from and --to go together"));
    if (!range && !parser.isSet(m_day))
        return std::nullopt;
    DayRange days;
    for (const QCommandLineOption *option : { &m_day, &m_from, &m_to }) {
        if (!parser.isSet(*option))
            continue;
        const QString text = parser.value(*option);
        const std::optional<QDate> date = dateFrom(text);
        if (!date) {
            return usageError(errors, command,
                QStringLiteral("--%1 \"%2\" is not a date; write it as YYYY-MM-DD").arg(option->names().first(), text));
        }
        if (option != &m_to)
            days.from = *date;
        if (option != &m_from)
            days.to = *date;
    }
    if (days.to < days.from)
        return usageError(errors, command, QStringLiteral("--to is before --from"));
    if (days.to > DayRange::kLastDay) {
        return usageError(errors, command,
            QStringLiteral("the last day %1 can show is %2").arg(noun, DayRange::kLastDay.toString(Qt::ISODate)));
    }
    if (days.from.daysTo(days.to) >= DayRange::kMaxDays)
        return usageError(
            errors, command, QStringLiteral("%1 covers at most %2 days").arg(noun).arg(DayRange::kMaxDays));
    return days;
}

} // namespace lumack::cli
