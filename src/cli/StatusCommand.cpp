#include "cli/StatusCommand.h"

#include "app/BackendFactory.h"
#include "backend/BackendConfig.h"
#include "backend/BackendError.h"
#include "backend/local/LocalBackend.h"
#include "backend/supabase/AuthWire.h"
#include "backend/supabase/SessionStoreWithFallback.h"
#include "cli/CommandLine.h"
#include "cli/Subcommand.h"
#include "outbox/OutboxFile.h"
#include "platform/PlatformServices.h"
#include "signals/ClientIds.h"
#include "signals/ExactJson.h"
#include "signals/IsoInstant.h"
#include "signals/OpenSessionJournal.h"
#include "signals/SignalJson.h"

#include <QCommandLineParser>
#include <QCoroTask>
#include <QJsonArray>
#include <QJsonObject>
#include <QSettings>

namespace lumack::cli {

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

/// Who the backend serves as, and where that is kept. Never holds a token.
struct SessionReport
{
    QString backend; ///< "local" or "supabase"
    std::optional<QUuid> userId;
    QString email;
    std::optional<Instant> expiresAt;
    bool signInPending = false;
    QString storage;
    QString problem; ///< why a stored session cannot be used
};

/// `peek` with a failure turned into a problem text: waitFor never returns from a task that throws.
QCoro::Task<std::pair<backend::SessionStoreWithFallback::Peek, QString>> peekSafely(
    backend::SessionStoreWithFallback &storage)
{
    try {
        co_return std::pair { co_await storage.peek(), QString() };
    } catch (const backend::BackendError &error) {
        co_return std::pair { backend::SessionStoreWithFallback::Peek { std::nullopt, storage.location() },
            error.description() };
    }
}

SessionReport sessionReport(const app::DataDirectory &data)
{
    QSettings settings;
    const backend::BackendConfig config = backend::BackendConfig::load(settings);
    if (config.usesLocalBackend() || !config.problem().isEmpty()) {
        SessionReport report { u"local"_qs, {}, {}, {}, false, settings.fileName(), {} };
        const QString owner = settings.value(QLatin1StringView(backend::LocalBackend::kOwnerIdSettingsKey)).toString();
        report.userId = uuidFromText(owner);
        return report;
    }
    // Only looks: `peek` neither chooses a store nor moves a record, so the recorder finds both as
    // they were.
    const auto storage = sessionStorage(data);
    const auto [peek, failure] = QCoro::waitFor(peekSafely(*storage));

    SessionReport report { u"supabase"_qs, {}, {}, {}, false, peek.location, failure };
    if (!peek.record)
        return report;
    const backend::authwire::DecodedStored decoded = backend::authwire::decodeStored(*peek.record, config.projectUrl());
    report.problem = decoded.problem;
    if (const auto &session = decoded.stored.session) {
        report.userId = session->userId;
        report.email = session->email;
        report.expiresAt = session->expiresAt;
    }
    report.signInPending = !decoded.stored.codeVerifier.isEmpty();
    return report;
}

QJsonObject sessionJson(const SessionReport &report)
{
    QJsonObject json { { u"backend"_qs, report.backend }, { u"signedIn"_qs, report.userId.has_value() },
        { u"storage"_qs, report.storage } };
    if (report.userId)
        json.insert(u"userId", uuidText(*report.userId));
    if (!report.email.isEmpty())
        json.insert(u"email", report.email);
    if (report.expiresAt)
        json.insert(u"expiresAt", formatIsoSeconds(*report.expiresAt));
    if (report.signInPending)
        json.insert(u"signInPending", true);
    if (!report.problem.isEmpty())
        json.insert(u"error", report.problem);
    return json;
}

QString sessionText(const SessionReport &report)
{
    if (report.backend == u"local")
        return QStringLiteral("Session: local backend, always its owner %1 (settings %2)\n")
            .arg(report.userId ? uuidText(*report.userId) : u"(not created yet)"_qs, report.storage);
    QString text = QStringLiteral("Session: kept in %1\n").arg(report.storage);
    if (!report.problem.isEmpty())
        text += QStringLiteral("  cannot be used (%1): nobody is signed in\n").arg(report.problem);
    else if (!report.userId)
        text += QStringLiteral("  nobody is signed in\n");
    else
        text += QStringLiteral("  signed in as %1%2, token valid until %3\n")
                    .arg(uuidText(*report.userId), report.email.isEmpty() ? QString() : u" ("_qs + report.email + u')',
                        report.expiresAt ? formatIsoSeconds(*report.expiresAt) : u"(no expiry)"_qs);
    if (report.signInPending)
        text += QStringLiteral("  a browser sign-in is pending\n");
    return text;
}

} // namespace

int runStatus(const QStringList &arguments, const app::DataDirectory &data, QIODevice &output, QIODevice &errors)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Shows the local state: the open-session journal, the outbox's pending operations and who\n"
                       "is signed in (never a token).\n"
                       "The data folder is --data-dir DIR, else $%1, else Lumack in the XDG data home.")
            .arg(QLatin1StringView(app::DataDirectory::kEnvironmentVariable)));
    const QCommandLineOption jsonOption = commandOption(u"status", u"json");
    parser.addOption(jsonOption);
    if (const auto status = parseSubcommand(parser, arguments, u"status", output, errors))
        return *status;

    const OpenSessionJournal::Reading journal = OpenSessionJournal(data.journalFile()).inspect();
    const outbox::file::Content outbox = outbox::file::load(data.outboxFile());
    const QStringList setAside = outbox::file::setAsideFiles(data.outboxFile());
    const platform::PlatformDescription machine = platform::describePlatform();
    const SessionReport session = sessionReport(data);
    if (parser.isSet(jsonOption)) {
        const QJsonObject report {
            { u"dataDir"_qs, data.root() },
            { u"journal"_qs, journalJson(data.journalFile(), journal) },
            { u"outbox"_qs, outboxJson(data.outboxFile(), outbox, setAside) },
            { u"platform"_qs,
                QJsonObject { { u"probes"_qs, machine.probes },
                    { u"unavailable"_qs, QJsonArray::fromStringList(machine.unavailable) } } },
            { u"session"_qs, sessionJson(session) },
        };
        output.write(exactjson::serialize(report) + '\n');
        return 0;
    }
    const QString text = QStringLiteral("Data folder: %1\n").arg(data.root()) + journalText(data.journalFile(), journal)
        + outboxText(data.outboxFile(), outbox, setAside) + QStringLiteral("Platform: %1\n").arg(machine.oneLine())
        + sessionText(session);
    output.write(text.toUtf8());
    return 0;
}

} // namespace lumack::cli
