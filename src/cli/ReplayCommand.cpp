#include "cli/ReplayCommand.h"

#include "cli/CommandLine.h"
#include "cli/InputLines.h"
#include "cli/ReplayTrace.h"
#include "cli/Subcommand.h"
#include "signals/ClientIds.h"
#include "signals/OpenSessionJournal.h"
#include "signals/TimeZones.h"

#include <QCommandLineParser>
#include <QTimeZone>

#include <memory>

namespace lumack::cli {

using namespace lumack::signals;

namespace {

int usageError(QIODevice &errors, const QString &message)
{
    return cli::usageError(errors, u"replay", message);
}

} // namespace

int runReplay(const QStringList &arguments, QIODevice &input, QIODevice &output, QIODevice &errors)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Feeds a JSON-lines trace of ticks through the reducers."));
    const QCommandLineOption zoneOption = commandOption(u"replay", u"zone");
    const QCommandLineOption journalOption = commandOption(u"replay", u"journal");
    const QCommandLineOption idsOption = commandOption(u"replay", u"ids");
    parser.addOptions({ zoneOption, journalOption, idsOption });
    if (const auto status = parseSubcommand(parser, arguments, u"replay", output, errors))
        return *status;

    QString zone = QString::fromUtf8(QTimeZone::systemTimeZoneId());
    if (parser.isSet(zoneOption)) {
        zone = parser.value(zoneOption);
        if (!knownTimeZone(zone))
            return usageError(errors, QStringLiteral("unknown time zone \"%1\"").arg(zone));
    }
    std::unique_ptr<ClientIdGenerator> sequential;
    const QString idsMode = parser.value(idsOption);
    if (idsMode == u"sequential")
        sequential = std::make_unique<SequentialClientIds>();
    else if (idsMode != u"random")
        return usageError(errors, QStringLiteral("--ids takes sequential or random, not \"%1\"").arg(idsMode));
    ClientIdGenerator &ids = sequential ? *sequential : RandomClientIds::shared();

    UsageSessionReducer::State usage = UsageSessionReducer::initialState(zone);
    if (parser.isSet(journalOption)) {
        // Like the recorder: a journal that cannot be read or decoded means the initial state.
        if (auto stored = OpenSessionJournal(parser.value(journalOption)).read())
            usage = std::move(*stored);
    }
    FocusSegmentReducer::State focus = FocusSegmentReducer::initialState(zone);
    PresenceReducer::State presence = PresenceReducer::initialState(zone);

    qsizetype index = 0;
    QByteArray buffer;
    InputLines lines(input);
    while (const std::optional<QByteArray> line = lines.next()) {
        const auto tick = replaytrace::decodeTick(*line);
        if (!tick.value) {
            output.write(buffer);
            return usageError(errors, QStringLiteral("line %1: %2").arg(index + 1).arg(tick.error));
        }
        for (const auto &effect : UsageSessionReducer::reduce(usage, *tick.value, ids))
            buffer.append(replaytrace::encodeEffect(index, effect)).append('\n');
        for (const auto &effect : FocusSegmentReducer::reduce(focus, *tick.value))
            buffer.append(replaytrace::encodeEffect(index, effect)).append('\n');
        for (const auto &effect : PresenceReducer::reduce(presence, *tick.value))
            buffer.append(replaytrace::encodeEffect(index, effect)).append('\n');
        if (buffer.size() > 1 << 16) {
            output.write(buffer);
            buffer.clear();
        }
        ++index;
    }
    buffer.append(replaytrace::encodeFinal(usage)).append('\n');
    output.write(buffer);
    return 0;
}

} // namespace lumack::cli
