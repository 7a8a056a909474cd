#pragma once

#include "cli/CommandLine.h"
#include "cli/Subcommand.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QIODevice>
#include <QList>
#include <QString>
#include <QStringList>

#include <utility>
#include <variant>

namespace lumack::cli {

/// The `--format FORMAT` option of a command that writes in one of a few named formats; the first
/// is the default.
template<typename Format> class FormatOption
{
public:
    /// The option as the command-line description gives it for `command` (its help, its default);
    /// `formats`: each name the description lists, with its format.
    FormatOption(QStringView command, QList<std::pair<QString, Format>> formats)
        : m_option(commandOption(command, u"format"))
        , m_formats(std::move(formats))
    { }

    void addTo(QCommandLineParser &parser) const { parser.addOption(m_option); }

    /// The format `parser` was given (the default when none); the exit status 2 after writing
    /// "lumack <command>: unknown format ..." with the known names to `errors`.
    std::variant<Format, int> read(const QCommandLineParser &parser, QStringView command, QIODevice &errors) const
    {
        const QString given = parser.value(m_option);
        QStringList names;
        for (const auto &[name, format] : m_formats) {
            if (name == given)
                return format;
            names << name;
        }
        const QString last = names.takeLast();
        return usageError(
            errors, command, QStringLiteral("unknown format \"%1\"; use %2 or %3").arg(given, names.join(u", "), last));
    }

private:
    QCommandLineOption m_option;
    QList<std::pair<QString, Format>> m_formats;
};

} // namespace lumack::cli
