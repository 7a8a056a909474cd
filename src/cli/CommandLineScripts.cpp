// The shell completions and the manual page, written from the command-line description. The build
// writes them into the package; nothing here runs when the program itself runs.
#include "cli/CommandLine.h"

namespace lumack::cli {

namespace {

/// The typed commands: what a shell offers where a command may stand.
QList<const CommandDescription *> typedCommands()
{
    QList<const CommandDescription *> out;
    for (const CommandDescription &command : commandLine().commands) {
        if (command.typed)
            out << &command;
    }
    return out;
}

/// The first sentence of `text`, up to its first full stop or colon outside parentheses: the short
/// help a shell shows beside a candidate.
QString firstSentence(const QString &text)
{
    int depth = 0;
    qsizetype cut = text.size();
    for (qsizetype i = 0; i + 1 < text.size() && cut == text.size(); ++i) {
        const QChar c = text[i];
        if (c == u'(')
            ++depth;
        else if (c == u')')
            --depth;
        else if (depth == 0 && (c == u'.' || c == u':') && text[i + 1] == u' ')
            cut = i;
    }
    QString sentence = text.first(cut);
    if (sentence.endsWith(u'.'))
        sentence.chop(1);
    return sentence;
}

/// The options that take a value, in every place: the words after them are values, not commands.
QStringList optionsWithValues()
{
    QStringList out;
    const auto add = [&out](const QList<OptionDescription> &options) {
        for (const OptionDescription &option : options) {
            if (option.value != ValueKind::None)
                out << QStringLiteral("--") + option.name;
        }
    };
    add(commandLine().options);
    for (const CommandDescription &command : commandLine().commands)
        add(command.options);
    out.removeDuplicates();
    return out;
}

QStringList optionWords(const QList<OptionDescription> &options)
{
    QStringList out;
    for (const OptionDescription &option : options) {
        if (!option.shortName.isEmpty())
            out << u'-' + option.shortName;
        out << QStringLiteral("--") + option.name;
    }
    return out;
}

/// The options accepted after a command: its own, the data folder and its help.
QList<OptionDescription> optionsAfter(const CommandDescription &command)
{
    QList<OptionDescription> out = command.options;
    for (const OptionDescription &option : commandLine().options) {
        if (option.name != u"version")
            out << option;
    }
    return out;
}

QString bashValueCase(const QString &pattern, const OptionDescription &option)
{
    QString action;
    switch (option.value) {
    case ValueKind::None:
        return {};
    case ValueKind::Text:
        action = QStringLiteral("return");
        break;
    case ValueKind::Choice:
        action = QStringLiteral("COMPREPLY=($(compgen -W '%1' -- \"$cur\")); return").arg(option.choices.join(u' '));
        break;
    case ValueKind::File:
        action = QStringLiteral("compopt -o filenames 2>/dev/null; COMPREPLY=($(compgen -f -- \"$cur\")); return");
        break;
    case ValueKind::Folder:
        action = QStringLiteral("compopt -o filenames 2>/dev/null; COMPREPLY=($(compgen -d -- \"$cur\")); return");
        break;
    }
    return QStringLiteral("        %1) %2 ;;\n").arg(pattern, action);
}

/// Quoted for a single-quoted string of zsh or fish, where a quote is written by closing the string.
QString singleQuoted(const QString &text)
{
    QString inner = text;
    inner.replace(u'\'', QStringLiteral("'\\''"));
    return u'\'' + inner + u'\'';
}

/// Text inside the brackets of one zsh `_arguments` option description, where brackets, colons and
/// backslashes end it.
QString zshHelp(const QString &text)
{
    QString out;
    for (const QChar c : firstSentence(text)) {
        if (c == u'[' || c == u']' || c == u':' || c == u'\\')
            out += u'\\';
        out += c;
    }
    return out;
}

QString zshOptionSpec(const OptionDescription &option)
{
    QString action;
    switch (option.value) {
    case ValueKind::None:
        break;
    case ValueKind::Text:
        action = QStringLiteral(":%1: ").arg(option.valueName);
        break;
    case ValueKind::Choice:
        action = QStringLiteral(":%1:(%2)").arg(option.valueName, option.choices.join(u' '));
        break;
    case ValueKind::File:
        action = QStringLiteral(":%1:_files").arg(option.valueName);
        break;
    case ValueKind::Folder:
        action = QStringLiteral(":%1:_files -/").arg(option.valueName);
        break;
    }
    const QString help = u'[' + zshHelp(option.help) + u']' + action;
    if (option.shortName.isEmpty())
        return singleQuoted(QStringLiteral("--") + option.name + help);
    return QStringLiteral("'(-%1 --%2)'{-%1,--%2}%3").arg(option.shortName, option.name, singleQuoted(help));
}

QString fishOption(const QString &condition, const OptionDescription &option)
{
    QString line = QStringLiteral("complete -c lumack");
    if (!condition.isEmpty())
        line += QStringLiteral(" -n ") + singleQuoted(condition);
    if (!option.shortName.isEmpty())
        line += QStringLiteral(" -s ") + option.shortName;
    line += QStringLiteral(" -l ") + option.name;
    switch (option.value) {
    case ValueKind::None:
        break;
    case ValueKind::Text:
        line += QStringLiteral(" -x");
        break;
    case ValueKind::Choice:
        line += QStringLiteral(" -x -a ") + singleQuoted(option.choices.join(u' '));
        break;
    case ValueKind::File:
        line += QStringLiteral(" -r -F");
        break;
    case ValueKind::Folder:
        line += QStringLiteral(" -x -a '(__fish_complete_directories)'");
        break;
    }
    return line + QStringLiteral(" -d ") + singleQuoted(firstSentence(option.help)) + u'\n';
}

/// Text for roff: backslashes written as escapes and a leading control character defused.
QString roff(const QString &text)
{
    QString out = text;
    out.replace(u'\\', QStringLiteral("\\e"));
    if (out.startsWith(u'.') || out.startsWith(u'\''))
        out.prepend(QStringLiteral("\\&"));
    return out;
}

/// A command-line word for roff, its hyphens written as the minus signs a person types.
QString roffWord(const QString &text)
{
    return roff(text).replace(u'-', QStringLiteral("\\-"));
}

QString manOption(const OptionDescription &option)
{
    QString label;
    if (!option.shortName.isEmpty())
        label = QStringLiteral("\\fB\\-%1\\fR, ").arg(option.shortName);
    label += QStringLiteral("\\fB\\-\\-%1\\fR").arg(roffWord(option.name));
    if (!option.valueName.isEmpty())
        label += QStringLiteral(" \\fI%1\\fR").arg(roffWord(option.valueName));
    return QStringLiteral(".TP\n") + label + u'\n' + roff(option.help) + u'\n';
}

} // namespace

QString bashCompletion()
{
    const CommandLineDescription &d = commandLine();
    QString commandNames;
    for (const CommandDescription *command : typedCommands())
        commandNames += (commandNames.isEmpty() ? QString() : QStringLiteral("|")) + command->name;
    QStringList topWords;
    for (const CommandDescription *command : typedCommands())
        topWords << command->name;
    topWords << optionWords(d.options);

    QString values;
    for (const OptionDescription &option : d.options)
        values += bashValueCase(QStringLiteral("*\" --%1\"").arg(option.name), option);
    QString perCommand;
    for (const CommandDescription *command : typedCommands()) {
        for (const OptionDescription &option : command->options)
            values += bashValueCase(QStringLiteral("\"%1 --%2\"").arg(command->name, option.name), option);
        const QString options = optionWords(optionsAfter(*command)).join(u' ');
        if (command->words.isEmpty()) {
            perCommand += QStringLiteral("        %1) COMPREPLY=($(compgen -W '%2' -- \"$cur\")) ;;\n")
                              .arg(command->name, options);
        } else {
            perCommand += QStringLiteral("        %1)\n"
                                         "            if [[ $cur != -* && $given -eq 0 ]]; then\n"
                                         "                COMPREPLY=($(compgen -W '%2' -- \"$cur\"))\n"
                                         "            else\n"
                                         "                COMPREPLY=($(compgen -W '%3' -- \"$cur\"))\n"
                                         "            fi ;;\n")
                              .arg(command->name, command->words.join(u' '), options);
        }
    }

    return QStringLiteral(
        "# Completion of the lumack command line for bash.                 -*- shell-script -*-\n"
        "_lumack()\n"
        "{\n"
        "    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n"
        "    local command='' given=0 i\n"
        "    # The command is the first word that is neither an option nor an option's value; the words\n"
        "    # after it that are neither count as its arguments.\n"
        "    for ((i = 1; i < COMP_CWORD; i++)); do\n"
        "        case ${COMP_WORDS[i]} in\n"
        "        %1) ((i++)) ;;\n"
        "        %2) [[ -z $command ]] && command=${COMP_WORDS[i]} || ((given++)) ;;\n"
        "        -*) ;;\n"
        "        *) [[ -z $command ]] && command=${COMP_WORDS[i]} || ((given++)) ;;\n"
        "        esac\n"
        "    done\n"
        "    case \"$command $prev\" in\n"
        "%3"
        "    esac\n"
        "    case $command in\n"
        "        '') COMPREPLY=($(compgen -W '%4' -- \"$cur\")) ;;\n"
        "%5"
        "        *) COMPREPLY=() ;;\n"
        "    esac\n"
        "}\n"
        "complete -F _lumack lumack\n")
        .arg(optionsWithValues().join(u'|'), commandNames, values, topWords.join(u' '), perCommand);
}

QString zshCompletion()
{
    const CommandLineDescription &d = commandLine();
    QString top;
    for (const OptionDescription &option : d.options)
        top += QStringLiteral("    ") + zshOptionSpec(option) + QStringLiteral(" \\\n");
    QString commands;
    QString perCommand;
    for (const CommandDescription *command : typedCommands()) {
        QString specs;
        for (const OptionDescription &option : optionsAfter(*command))
            specs += u' ' + zshOptionSpec(option);
        if (!command->words.isEmpty())
            specs += u' '
                + singleQuoted(
                    QStringLiteral("1:%1:(%2)").arg(command->synopsis.join(u' '), command->words.join(u' ')));
        if (command->name.startsWith(u'-')) {
            // A command written as an option is offered, and recognised, as one.
            top += QStringLiteral("    ") + singleQuoted(command->name + u'[' + zshHelp(command->summary) + u']')
                + QStringLiteral(" \\\n");
        } else {
            commands += QStringLiteral("        ")
                + singleQuoted(command->name + u':' + firstSentence(command->summary)) + u'\n';
        }
        perCommand += QStringLiteral("        %1) _arguments%2 ;;\n").arg(command->name, specs);
    }
    return QStringLiteral("#compdef lumack\n"
                          "# Completion of the lumack command line for zsh.\n"
                          "_lumack() {\n"
                          "    local curcontext=$curcontext state line\n"
                          "    local -a commands\n"
                          "    commands=(\n"
                          "%1"
                          "    )\n"
                          "    _arguments -C \\\n"
                          "%2"
                          "    '1: :->command' \\\n"
                          "    '*:: :->arguments'\n"
                          "    case $state in\n"
                          "    command) _describe -t commands 'lumack command' commands ;;\n"
                          "    arguments)\n"
                          "        case $words[1] in\n"
                          "%3"
                          "        esac ;;\n"
                          "    esac\n"
                          "}\n"
                          "_lumack \"$@\"\n")
        .arg(commands, top, perCommand);
}

QString fishCompletion()
{
    const CommandLineDescription &d = commandLine();
    QStringList names;
    for (const CommandDescription *command : typedCommands()) {
        if (!command->name.startsWith(u'-'))
            names << command->name;
    }
    const QString noCommand = QStringLiteral("not __fish_seen_subcommand_from ") + names.join(u' ');
    QString out = QStringLiteral("# Completion of the lumack command line for fish.\n"
                                 "complete -c lumack -f\n");
    for (const OptionDescription &option : d.options)
        out += fishOption(option.name == u"data-dir" ? QString() : noCommand, option);
    for (const CommandDescription *command : typedCommands()) {
        const QString help = QStringLiteral(" -d ") + singleQuoted(firstSentence(command->summary)) + u'\n';
        if (command->name.startsWith(u'-')) {
            out += QStringLiteral("complete -c lumack -n ") + singleQuoted(noCommand) + QStringLiteral(" -l ")
                + command->name.sliced(2) + help;
            continue;
        }
        out += QStringLiteral("complete -c lumack -n ") + singleQuoted(noCommand) + QStringLiteral(" -a ")
            + command->name + help;
        const QString seen = QStringLiteral("__fish_seen_subcommand_from ") + command->name;
        for (const OptionDescription &option : command->options)
            out += fishOption(seen, option);
        out += QStringLiteral("complete -c lumack -n ") + singleQuoted(seen)
            + QStringLiteral(" -s h -l help -d 'Show the help of this command'\n");
        if (!command->words.isEmpty()) {
            out += QStringLiteral("complete -c lumack -n ") + singleQuoted(seen) + QStringLiteral(" -a ")
                + singleQuoted(command->words.join(u' ')) + u'\n';
        }
    }
    return out;
}

QString manPage(const QString &version, const QString &date)
{
    const CommandLineDescription &d = commandLine();
    QString out = QStringLiteral(".TH LUMACK 1 \"%1\" \"lumack %2\" \"User Commands\"\n"
                                 ".SH NAME\n"
                                 "lumack \\- record how the owner uses this computer\n"
                                 ".SH SYNOPSIS\n"
                                 ".B lumack\n"
                                 ".RI [ command ]\n"
                                 ".RI [ options ]\n"
                                 ".SH DESCRIPTION\n")
                      .arg(date, roff(version));
    out += roff(d.purpose) + u'\n' + roff(d.withoutCommand) + QStringLiteral("\n.SH COMMANDS\n");
    for (const CommandDescription &command : d.commands) {
        out += QStringLiteral(".TP\n")
            + (command.typed ? QStringLiteral("\\fB%1\\fR").arg(roffWord(command.name))
                             : QStringLiteral("\\fI%1\\fR").arg(roffWord(command.name)));
        if (!command.synopsis.isEmpty())
            out += u' ' + roffWord(command.synopsis.join(u' '));
        out += u'\n' + roff(command.summary) + u'\n';
        if (!command.options.isEmpty()) {
            out += QStringLiteral(".RS\n");
            for (const OptionDescription &option : command.options)
                out += manOption(option);
            out += QStringLiteral(".RE\n");
        }
    }
    out += QStringLiteral(".SH OPTIONS\n");
    for (const OptionDescription &option : d.options)
        out += manOption(option);
    return out;
}

} // namespace lumack::cli
