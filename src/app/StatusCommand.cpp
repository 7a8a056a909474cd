#include "app/StatusCommand.h"

#include "app/Subcommand.h"
#include "outbox/OutboxFile.h"
#include "platform/PlatformServices.h"
#include "signals/ClientIds.h"
#include "signals/ExactJson.h"
#include "signals/IsoInstant.h"
#include "signals/OpenSessionJournal.h"
#include "signals/SignalJson.h"

#include <QCommandLineParser>
#include <QJsonArray>
#include <QJsonObject>

namespace lumack::app {

using namespace lumack::signals;
using outbox::OutboxOperation;
using Outcome = OpenSessionJournal::Reading::Outcome;

namespace {

QString outcomeText(Outcome outcome)
{
    switch (outcome) {
    case Outcome::Ok:
        return QStringLiteral("ok");
    case Outcome::Missing:
        return QStringLiteral("missing");
    case Outcome::Undecodable:
        return QStringLiteral("undecodable");
    }
    Q_UNREACHABLE();
}

QJsonObject journalJson(const QString &file, const OpenSessionJournal::Reading &reading)
{
    QJsonObject journal { { u"file"_qs, file }, { u"state"_qs, outcomeText(reading.outcome) } };
    if (reading.outcome == Outcome::Undecodable)
        journal.insert(u"error", reading.error);
    if (reading.state)
        journal.insert(u"usage", signaljson::encodeUsageState(*reading.state));
    return journal;
}

QJsonObject outboxJson(const QString &file, const outbox::file::Content &content, const QStringList &setAside)
{
    QJsonArray operations;
    for (const auto &entry : content.entries) {
        const OutboxOperation &operation = entry.operation;
        operations.append(QJsonObject {
            { u"id"_qs, uuidText(operation.id) },
            { u"kind"_qs, outbox::kindText(operation.kind) },
            { u"dedupKey"_qs, operation.dedupKey },
            { u"enqueuedAt"_qs, formatIsoSeconds(operation.enqueuedAt) },
            { u"payloadBytes"_qs, operation.payload.size() },
        });
    }
    QJsonObject outbox { { u"file"_qs, file }, { u"pending"_qs, content.entries.size() },
        { u"operations"_qs, operations }, { u"undecodableLines"_qs, content.undecodableLines } };
    if (!content.readError.isEmpty())
        outbox.insert(u"error", content.readError);
    if (!setAside.isEmpty())
        outbox.insert(u"setAside", QJsonArray::fromStringList(setAside));
    return outbox;
}

QString journalText(const QString &file, const OpenSessionJournal::Reading &reading)
{
    QString text = QStringLiteral("Journal: %1\n").arg(file);
    switch (reading.outcome) {
    case Outcome::Missing:
        return text + QStringLiteral("  missing: no session is carried over to the next start\n");
    case Outcome::Undecodable:
        return text
            + QStringLiteral("  cannot be used (%1): the next start begins from the initial state\n")
                  .arg(reading.error);
    case Outcome::Ok:
        break;
    }
    const UsageSessionReducer::State &state = *reading.state;
    if (state.openSession)
        text += QStringLiteral("  open session %1 since %2%3\n")
                    .arg(uuidText(state.openSession->clientId), formatIsoSeconds(state.openSession->startedAt),
                        state.openSession->hadVideoExtension ? QStringLiteral(", kept open by video") : QString());
    else
        text += QStringLiteral("  no open session\n");
    text += QStringLiteral("  last tick %1, input count %2, time zone %3, login session %4\n")
                .arg(state.lastTickWall ? formatIsoSeconds(*state.lastTickWall) : QStringLiteral("none"))
                .arg(state.lastInputCount)
                .arg(state.timeZoneIdentifier,
                    state.isLoginSessionActive ? QStringLiteral("active") : QStringLiteral("inactive"));
    return text;
}

QString outboxText(const QString &file, const outbox::file::Content &content, const QStringList &setAside)
{
    QString text = QStringLiteral("Outbox: %1\n").arg(file);
    if (!content.readError.isEmpty())
        text += QStringLiteral(
            "  cannot be read (%1): nothing is delivered from it; the recorder sets it aside at its next start\n")
                    .arg(content.readError);
    text += QStringLiteral("  %1 pending\n").arg(content.entries.size());
    for (qsizetype i = 0; i < content.entries.size(); ++i) {
        const OutboxOperation &operation = content.entries[i].operation;
        text += QStringLiteral("  %1. %2 %3, key %4, enqueued %5, %6 bytes\n")
                    .arg(i + 1)
                    .arg(outbox::kindText(operation.kind), uuidText(operation.id), operation.dedupKey,
                        formatIsoSeconds(operation.enqueuedAt))
                    .arg(operation.payload.size());
    }
    if (content.undecodableLines > 0)
        text += QStringLiteral("  %1 damaged line(s) skipped; they disappear at the next rewrite\n")
                    .arg(content.undecodableLines);
    for (const QString &path : setAside)
        text += QStringLiteral("  set aside because it could not be read (its operations are not delivered): %1\n")
                    .arg(path);
    return text;
}

} // namespace

int runStatus(const QStringList &arguments, const DataDirectory &data, QIODevice &output, QIODevice &errors)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Shows the local state: the open-session journal and the outbox's pending operations.\n"
                       "The data folder is --data-dir DIR, else $%1, else Lumack in the XDG data home.")
            .arg(QLatin1StringView(DataDirectory::kEnvironmentVariable)));
    const QCommandLineOption jsonOption(QStringLiteral("json"), QStringLiteral("Print one JSON object."));
    parser.addOption(jsonOption);
    if (const auto status = parseSubcommand(parser, arguments, u"status", output, errors))
        return *status;

    const OpenSessionJournal::Reading journal = OpenSessionJournal(data.journalFile()).inspect();
    const outbox::file::Content outbox = outbox::file::load(data.outboxFile());
    const QStringList setAside = outbox::file::setAsideFiles(data.outboxFile());
    const platform::PlatformDescription machine = platform::describePlatform();
    if (parser.isSet(jsonOption)) {
        const QJsonObject report {
            { u"dataDir"_qs, data.root() },
            { u"journal"_qs, journalJson(data.journalFile(), journal) },
            { u"outbox"_qs, outboxJson(data.outboxFile(), outbox, setAside) },
            { u"platform"_qs,
                QJsonObject { { u"probes"_qs, machine.probes },
                    { u"unavailable"_qs, QJsonArray::fromStringList(machine.unavailable) } } },
        };
        output.write(exactjson::serialize(report) + '\n');
        return 0;
    }
    const QString text = QStringLiteral("Data folder: %1\n").arg(data.root()) + journalText(data.journalFile(), journal)
        + outboxText(data.outboxFile(), outbox, setAside) + QStringLiteral("Platform: %1\n").arg(machine.oneLine());
    output.write(text.toUtf8());
    return 0;
}

} // namespace lumack::app
