#pragma once

#include <QCommandLineOption>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

namespace lumack::cli {

/// What an option's value or a command's word is, so that a shell can offer candidates for it.
enum class ValueKind {
    /// No value: a flag.
    None,
    /// Free text; nothing to offer.
    Text,
    /// One of `choices`.
    Choice,
    /// A file name.
    File,
    /// A folder name.
    Folder,
};

struct OptionDescription
{
    /// The long name without the dashes ("data-dir").
    QString name;
    /// One letter without the dash, or empty.
    QString shortName;
    /// How the value is written in the help ("YYYY-MM-DD"); empty for a flag.
    QString valueName;
    ValueKind value = ValueKind::None;
    QStringList choices;
    /// The value when the option is not given; empty when there is none.
    QString defaultValue;
    /// One sentence or a few, without line breaks.
    QString help;
};

struct CommandDescription
{
    /// The word that selects the command ("report", "--headless"); for a command that is a value of
    /// its own (the callback URL), how that value is written ("URL").
    QString name;
    /// False for a command that is a value, not a word a person types: no shell offers it.
    bool typed = true;
    /// The arguments after the name as the usage shows them, one element per line.
    QStringList synopsis;
    /// The words the command takes after its name (sign-in's providers); empty when none.
    QStringList words;
    /// What the command does, one paragraph without line breaks.
    QString summary;
    QList<OptionDescription> options;
};

/// The `lumack` command line: every command, its options and the options of every command. The
/// one description from which the parsers take their options and the usage, the shell completions
/// and the manual page are written, so that none of them can name an option the program lacks.
struct CommandLineDescription
{
    /// One line: what the program is for.
    QString purpose;
    /// What the program does without a command.
    QString withoutCommand;
    QList<CommandDescription> commands;
    /// Options accepted with every command (`--data-dir`) or instead of one (`--help`, `--version`).
    QList<OptionDescription> options;

    const CommandDescription *command(QStringView name) const;
};

/// The description; lives for the whole process.
const CommandLineDescription &commandLine();

/// The parser option of `command`'s option `option`, with the description's names, value name,
/// default and help. Both must be in the description: asking for another is a programming error.
QCommandLineOption commandOption(QStringView command, QStringView option);

/// The text of `lumack --help`, lines of at most 100 columns.
QString usageText();

/// The completion script for bash (loaded by bash-completion from its completions folder).
QString bashCompletion();
/// The completion function for zsh (a `_lumack` file on $fpath).
QString zshCompletion();
/// The completions for fish (vendor_completions.d/lumack.fish).
QString fishCompletion();
/// The manual page lumack(1) in roff, with `version` and `date` (YYYY-MM-DD) in its title line.
QString manPage(const QString &version, const QString &date);

} // namespace lumack::cli
