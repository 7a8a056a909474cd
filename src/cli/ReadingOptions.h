#pragma once

#include "cli/DayRangeOptions.h"
#include "cli/FormatOption.h"
#include "cli/OutputFile.h"
#include "cli/Subcommand.h"

#include <QCommandLineParser>
#include <QIODevice>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>
#include <utility>
#include <variant>

namespace lumack::cli {

/// What a command that reads the recorded rows and writes them out was asked for.
template<typename Format> struct ReadingArguments
{
    std::optional<DayRange> days; ///< nothing when no day option was given
    Format format {};
    QString outputFile; ///< empty: standard output
};

/// The options of a command that reads the recorded rows of some days and writes them in one of a
/// few formats: `--day D | --from D --to D`, `--format F`, `--output FILE`, as the command-line
/// description gives them for that command. One set of rules for `report` and `export`.
template<typename Format> class ReadingOptions
{
public:
    /// `formats`: each name the description lists for `command`, with its format; `noun` names
    /// what a bad range refuses ("a report").
    ReadingOptions(QStringView command, QList<std::pair<QString, Format>> formats, QString noun)
        : m_command(command)
        , m_days(command)
        , m_format(command, std::move(formats))
        , m_output(command)
        , m_noun(std::move(noun))
    { }

    /// Adds these options to `parser`, parses `arguments` (program name first) as `parseSubcommand`
    /// does and reads them. An exit status when the command ends here: 0 after the help, 2 after
    /// the first bad argument (its reason written to `errors`), checked in the order format, output
    /// file, days.
    std::variant<ReadingArguments<Format>, int> parse(
        QCommandLineParser &parser, const QStringList &arguments, QIODevice &output, QIODevice &errors) const
    {
        m_days.addTo(parser);
        m_format.addTo(parser);
        m_output.addTo(parser);
        if (const auto status = parseSubcommand(parser, arguments, m_command, output, errors))
            return *status;
        ReadingArguments<Format> read;
        const auto format = m_format.read(parser, m_command, errors);
        if (const int *status = std::get_if<int>(&format))
            return *status;
        read.format = std::get<Format>(format);
        const auto file = m_output.read(parser, m_command, errors);
        if (const int *status = std::get_if<int>(&file))
            return *status;
        read.outputFile = std::get<QString>(file);
        const auto days = m_days.read(parser, m_command, m_noun, errors);
        if (const int *status = std::get_if<int>(&days))
            return *status;
        read.days = std::get<std::optional<DayRange>>(days);
        return read;
    }

private:
    QStringView m_command; ///< a literal that outlives the options
    DayRangeOptions m_days;
    FormatOption<Format> m_format;
    OutputOption m_output;
    QString m_noun;
};

} // namespace lumack::cli
