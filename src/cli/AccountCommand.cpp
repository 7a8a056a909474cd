#include "cli/AccountCommand.h"

#include "account/AuthCoordinator.h"
#include "app/AccountChange.h"
#include "app/BackendFactory.h"
#include "app/FormPosterNetwork.h"
#include "app/WebSignIn.h"
#include "backend/BackendClient.h"
#include "backend/BackendConfig.h"
#include "backend/BackendError.h"
#include "cli/CommandLine.h"
#include "cli/Subcommand.h"
#include "platform/PlatformServices.h"
#include "shell/AppIdentity.h"
#include "signals/Logging.h"
#include "signals/Tasks.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QSettings>

namespace lumack::cli {

using app::AccountOutcome;

namespace {

constexpr char kClass[] = "AccountCommand";
/// A sign-in in the running instance waits for the user, as long as its browser page may.
constexpr int kInstanceTimeoutMs = 11 * 60 * 1000;
/// The instance answers a cancel at once.
constexpr int kCancelTimeoutMs = 5000;
/// A running instance takes a callback URL at once; the desktop's launcher should not hang on a
/// stuck one.
constexpr int kHandOffTimeoutMs = 10000;

/// Signs out where the stored session is: the server ends it, then the client forgets it. Awaited,
/// unlike the coordinator's background sign-out, because this process ends right after.
QCoro::Task<AccountOutcome> signOutHere(backend::BackendClient &client)
{
    try {
        co_await client.signOut();
    } catch (const backend::BackendError &error) {
        logging::info(lcApp(), kClass, QStringLiteral("server sign-out failed: ") + error.description());
    }
    co_return AccountOutcome { true, QStringLiteral("signed out") };
}

QCoro::Task<void> runHere(
    account::AuthCoordinator &coordinator, backend::BackendClient &client, QString provider, AccountOutcome &outcome)
{
    // The stored session is adopted first, so a sign-in replaces it and a sign-out ends it.
    co_await tasks::nextTurn(&coordinator);
    co_await tasks::nextTurn(&coordinator);
    if (provider.isEmpty())
        outcome = co_await signOutHere(client);
    else
        outcome = co_await app::changeAccount(coordinator, provider);
    QCoreApplication::exit(outcome.ok ? 0 : 1);
}

/// Hands the account change to the running instance and waits for its answer while the event loop
/// runs. Nothing when no instance runs. A termination request meanwhile asks the instance to give
/// up its sign-in, and counts as a cancel here.
std::optional<AccountOutcome> askRunningInstance(const QString &provider, platform::TerminationWatcher &termination)
{
    const QString applicationId = QString::fromLatin1(shell::kBundleIdentifier);
    const std::unique_ptr<platform::InstanceAccountChange> change
        = platform::startAccountChange(applicationId, provider, kInstanceTimeoutMs);
    QEventLoop loop;
    bool cancelled = false;
    QObject::connect(change.get(), &platform::InstanceAccountChange::answered, &loop, &QEventLoop::quit);
    QObject::connect(&termination, &platform::TerminationWatcher::terminationRequested, &loop, [&] {
        cancelled = true;
        platform::cancelAccountChange(applicationId, kCancelTimeoutMs);
        loop.quit();
    });
    if (!change->isAnswered())
        loop.exec();
    if (cancelled)
        return AccountOutcome { false, QStringLiteral("sign-in cancelled") };
    QString text;
    switch (change->result(&text)) {
    case platform::HandoffResult::Taken:
        return AccountOutcome { true, text };
    case platform::HandoffResult::Refused:
        return AccountOutcome { false, text };
    case platform::HandoffResult::NoInstance:
        break;
    }
    return std::nullopt;
}

} // namespace

int runAccountCommand(const QString &command, const QStringList &arguments, const app::DataDirectory &data,
    QIODevice &output, QIODevice &errors)
{
    const bool signIn = command == u"sign-in";
    QCommandLineParser parser;
    parser.setApplicationDescription(signIn
            ? QStringLiteral("Signs in with google, apple or kakao, in the running instance or for its next start.")
            : QStringLiteral("Signs out, in the running instance or of the stored session."));
    // The provider is taken out first: the shared parser refuses positional arguments.
    QStringList options = arguments;
    QString provider;
    if (signIn && options.size() > 1 && !options.at(1).startsWith(u'-'))
        provider = options.takeAt(1);
    if (const auto status = parseSubcommand(parser, options, command, output, errors))
        return *status;
    if (signIn && !commandLine().command(command)->words.contains(provider))
        return usageError(errors, command, QStringLiteral("name one provider: google, apple or kakao"));

    const backend::BackendConfig config = backend::BackendConfig::load(QSettings());
    if (const QString problem = app::configurationProblem(config, QSettings()); !problem.isEmpty())
        return usageError(errors, command, problem);
    if (config.usesLocalBackend()) {
        errors.write("lumack: no Supabase project is configured; the local owner is always signed in\n");
        return 1;
    }

    // Before the parts below: a flow they end while being destroyed may still write it.
    AccountOutcome outcome;
    const auto report = [&](const AccountOutcome &told) {
        (told.ok ? output : errors).write((told.text + u'\n').toUtf8());
        return told.ok ? 0 : 1;
    };
    // The running instance does the change; Ctrl+C meanwhile gives up its sign-in as well.
    const std::unique_ptr<platform::TerminationWatcher> termination = platform::makeTerminationWatcher();
    if (const std::optional<AccountOutcome> told = askRunningInstance(provider, *termination))
        return report(*told);

    QSettings settings;
    app::Backend backend = app::makeBackend(config, data, settings);
    const std::unique_ptr<platform::WebSignInHost> host = platform::makeWebSignInHost(app::webSignInOptions(settings));
    host->start();
    QNetworkAccessManager network;
    app::FormPosterNetwork poster(network);
    account::AuthCoordinator coordinator(
        *backend.client, host->sessions(), poster, app::signInSettings(config, settings));
    // A cancel leaves the stored session as it was; the flow ends with the coordinator.
    QObject::connect(termination.get(), &platform::TerminationWatcher::terminationRequested, &coordinator,
        [] { QCoreApplication::exit(1); });
    outcome = { false, QStringLiteral("sign-in cancelled") };
    tasks::startDetached(runHere(coordinator, *backend.client, provider, outcome), lcApp(), kClass);
    QCoreApplication::exec();
    return report(outcome);
}

int runCallbackUrl(const QUrl &url, QIODevice &errors)
{
    QString problem;
    const platform::HandoffResult result
        = platform::handOffUrl(QString::fromLatin1(shell::kBundleIdentifier), url, kHandOffTimeoutMs, &problem);
    if (result == platform::HandoffResult::Taken)
        return 0;
    errors.write(QStringLiteral("lumack: the sign-in callback was not taken: %1\n").arg(problem).toUtf8());
    return 1;
}

} // namespace lumack::cli
