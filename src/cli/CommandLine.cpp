#include "cli/CommandLine.h"

#include <algorithm>
#include <cstdlib>

namespace lumack::cli {

namespace {

constexpr qsizetype kUsageWidth = 100;
constexpr qsizetype kSummaryIndent = 10;

CommandLineDescription makeDescription()
{
    const QString date = QStringLiteral("YYYY-MM-DD");
    CommandLineDescription d;
    d.purpose
        = QStringLiteral("Records how the signed-in owner uses this computer and delivers it to the owner's account.");
    d.withoutCommand = QStringLiteral("Without a command, starts the tray application (a desktop is needed).");
    d.commands = {
        { QStringLiteral("--headless"), true, {}, {},
            QStringLiteral("Record usage without a user interface until Ctrl+C or SIGTERM: usage sessions, focus per "
                           "application and presence, delivered to the local store (or the configured Supabase "
                           "project) through the outbox."),
            {} },
        { QStringLiteral("replay"), true,
            { QStringLiteral("[--zone IANA] [--journal FILE] [--ids sequential|random]") }, {},
            QStringLiteral("Feed a JSON-lines trace of ticks (standard input) through the reducers and print their "
                           "effects as JSON lines."),
            {
                { QStringLiteral("zone"), {}, QStringLiteral("IANA"), ValueKind::Text, {}, {},
                    QStringLiteral("Time zone of the initial states (default: the system zone).") },
                { QStringLiteral("journal"), {}, QStringLiteral("FILE"), ValueKind::File, {}, {},
                    QStringLiteral("Start the usage reducer from this journal file.") },
                { QStringLiteral("ids"), {}, QStringLiteral("sequential|random"), ValueKind::Choice,
                    { QStringLiteral("sequential"), QStringLiteral("random") }, QStringLiteral("random"),
                    QStringLiteral("Fresh client ids: random (default) or sequential.") },
            } },
        { QStringLiteral("report"), true,
            { QStringLiteral("[--day YYYY-MM-DD | --from YYYY-MM-DD --to YYYY-MM-DD]"),
                QStringLiteral("[--format text|json|svg|png] [--output FILE]") },
            {},
            QStringLiteral("Report the recorded use of a day (default: today) or of a range of days, in the system "
                           "time zone: computer use, presence, meetings, focus per application and the sessions; or "
                           "a timeline picture of each day. At most 1830 days (a picture: 31), the last 9999-12-30."),
            {
                { QStringLiteral("day"), {}, date, ValueKind::Text, {}, {}, QStringLiteral("The day to report.") },
                { QStringLiteral("from"), {}, date, ValueKind::Text, {}, {},
                    QStringLiteral("The first day of a range (with --to).") },
                { QStringLiteral("to"), {}, date, ValueKind::Text, {}, {},
                    QStringLiteral("The last day of a range (with --from).") },
                { QStringLiteral("format"), {}, QStringLiteral("FORMAT"), ValueKind::Choice,
                    { QStringLiteral("text"), QStringLiteral("json"), QStringLiteral("svg"), QStringLiteral("png") },
                    QStringLiteral("text"),
                    QStringLiteral("text (default), json, or a timeline picture: svg or png.") },
                { QStringLiteral("output"), {}, QStringLiteral("FILE"), ValueKind::File, {}, {},
                    QStringLiteral("Write to FILE instead of standard output.") },
            } },
        { QStringLiteral("status"), true, { QStringLiteral("[--json]") }, {},
            QStringLiteral("Show the local state: the open-session journal and the operations waiting in the outbox. "
                           "Changes no file."),
            { { QStringLiteral("json"), {}, {}, ValueKind::None, {}, {}, QStringLiteral("Print one JSON object.") } } },
        { QStringLiteral("sign-in"), true, { QStringLiteral("google|apple|kakao") },
            { QStringLiteral("google"), QStringLiteral("apple"), QStringLiteral("kakao") },
            QStringLiteral("Sign in to the configured Supabase project: in the running recorder, else for its next "
                           "start. Prints who is signed in; status 1 on a failure or a cancel."),
            {} },
        { QStringLiteral("sign-out"), true, {}, {},
            QStringLiteral("Sign out, in the running recorder or of the stored session."), {} },
        { QStringLiteral("gnome-extension"), true, {}, {},
            QStringLiteral("Install, for this user, the GNOME Shell extension that tells the recorder which "
                           "application is in front in a GNOME Wayland session, and say how to enable it."),
            {} },
        { QStringLiteral("URL"), false, {}, {},
            QStringLiteral("A sign-in callback URL (the desktop runs this for the application's URL schemes): hands "
                           "it to the running instance; status 0 when it took it."),
            {} },
    };
    d.options = {
        { QStringLiteral("data-dir"), {}, QStringLiteral("DIR"), ValueKind::Folder, {}, {},
            QStringLiteral("Keep the local state in DIR, for every command (default: $LUMACK_DATA_DIR, else Lumack "
                           "in the XDG data home, usually ~/.local/share/Lumack).") },
        { QStringLiteral("help"), QStringLiteral("h"), {}, ValueKind::None, {}, {}, QStringLiteral("Show this help.") },
        { QStringLiteral("version"), QStringLiteral("v"), {}, ValueKind::None, {}, {},
            QStringLiteral("Show the version.") },
    };
    return d;
}

/// `text` broken at spaces into lines of at most `width` columns, each after `indent` spaces.
QString wrapped(const QString &text, qsizetype indent, qsizetype width)
{
    const QString margin(indent, u' ');
    QString out;
    QString line;
    for (const QString &word : text.split(u' ', Qt::SkipEmptyParts)) {
        if (!line.isEmpty() && indent + line.size() + 1 + word.size() > width) {
            out += margin + line + u'\n';
            line.clear();
        }
        line += (line.isEmpty() ? QString() : QStringLiteral(" ")) + word;
    }
    if (!line.isEmpty())
        out += margin + line + u'\n';
    return out;
}

/// "-h, --help" or "--data-dir DIR": how an option is written in the usage.
QString optionLabel(const OptionDescription &option)
{
    QString label = option.shortName.isEmpty() ? QString() : u'-' + option.shortName + QStringLiteral(", ");
    label += QStringLiteral("--") + option.name;
    if (!option.valueName.isEmpty())
        label += u' ' + option.valueName;
    return label;
}

} // namespace

const CommandDescription *CommandLineDescription::command(QStringView name) const
{
    const auto found = std::find_if(
        commands.begin(), commands.end(), [name](const CommandDescription &c) { return c.name == name; });
    return found == commands.end() ? nullptr : &*found;
}

const CommandLineDescription &commandLine()
{
    static const CommandLineDescription description = makeDescription();
    return description;
}

QCommandLineOption commandOption(QStringView command, QStringView option)
{
    const CommandDescription *described = commandLine().command(command);
    if (described) {
        for (const OptionDescription &o : described->options) {
            if (o.name != option)
                continue;
            QStringList names { o.name };
            if (!o.shortName.isEmpty())
                names.prepend(o.shortName);
            return QCommandLineOption(names, o.help, o.valueName, o.defaultValue);
        }
    }
    qFatal("the command line describes no option --%s of %s", qPrintable(option.toString()),
        qPrintable(command.toString()));
    std::abort();
}

QString usageText()
{
    const CommandLineDescription &d = commandLine();
    QString out = QStringLiteral("Usage: lumack [<command>] [options]\n\n") + d.purpose + u'\n' + d.withoutCommand
        + QStringLiteral("\n\nCommands:\n");
    for (const CommandDescription &command : d.commands) {
        const QString lead = QStringLiteral("  ") + command.name;
        const QString continuation(lead.size() + 1, u' ');
        out += lead;
        for (qsizetype i = 0; i < command.synopsis.size(); ++i)
            out += (i == 0 ? QStringLiteral(" ") : u'\n' + continuation) + command.synopsis[i];
        out += u'\n' + wrapped(command.summary, kSummaryIndent, kUsageWidth);
    }
    out += QStringLiteral("\nOptions:\n");
    qsizetype column = 0;
    for (const OptionDescription &option : d.options)
        column = std::max(column, optionLabel(option).size());
    column += 4;
    for (const OptionDescription &option : d.options) {
        const QString lead = (QStringLiteral("  ") + optionLabel(option)).leftJustified(column);
        out += lead + wrapped(option.help, column, kUsageWidth).sliced(column);
    }
    return out;
}

} // namespace lumack::cli
