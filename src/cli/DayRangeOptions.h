#pragma once

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QDate>
#include <QIODevice>
#include <QString>

#include <optional>
#include <variant>

namespace lumack::cli {

/// Consecutive local days, `from` to `to` inclusive.
struct DayRange
{
    /// The most days one command reads (five years and some): reading and summing more would take
    /// the time and memory of a job nobody asked a desktop program to do.
    static constexpr int kMaxDays = 366 * 5;
    /// The last day a command can read: its end, the next midnight, must still be a date.
    static inline const QDate kLastDay { 9999, 12, 30 };

    QDate from;
    QDate to;
};

/// The options that choose the days a reading command covers: `--day D`, or `--from D --to D`,
/// dates written YYYY-MM-DD. One set of rules for every command that takes them.
class DayRangeOptions
{
public:
    /// The options as the command-line description gives them for `command`, which takes all three.
    explicit DayRangeOptions(QStringView command);

    void addTo(QCommandLineParser &parser) const;

    /// The days `parser` was given; nothing when none of the options is set. After a bad value the
    /// exit status 2, with the reason written to `errors` as "lumack <command>: ..." (`noun` names
    /// what is refused, e.g. "a report"): --day with --from or --to, --from or --to alone, a date
    /// that is not one, --to before --from, a day after `kLastDay`, more than `kMaxDays` days.
    std::variant<std::optional<DayRange>, int> read(
        const QCommandLineParser &parser, QStringView command, QStringView noun, QIODevice &errors) const;

private:
    QCommandLineOption m_day;
    QCommandLineOption m_from;
    QCommandLineOption m_to;
};

} // namespace lumack::cli
