#include "app/HeadlessCommand.h"

#include "account/AuthCoordinator.h"
#include "app/FormPosterNetwork.h"
#include "app/RecorderEnvironment.h"
#include "app/Subcommand.h"
#include "app/WebAuthHost.h"
#include "backend/BackendConfig.h"
#include "signals/ActivitySignalEngine.h"
#include "signals/ClientIds.h"
#include "signals/Logging.h"
#include "signals/Tasks.h"

#include <QCoreApplication>
#include <QFileDevice>
#include <QNetworkAccessManager>
#include <QPointer>

namespace lumack::app {

namespace {

/// How long the outbox may keep delivering after a termination request.
constexpr double kFlushSeconds = 5;

void say(QIODevice &output, const QString &line)
{
    output.write((line + u'\n').toUtf8());
    if (auto *file = qobject_cast<QFileDevice *>(&output))
        file->flush();
}

QCoro::Task<void> begin(RecorderEnvironment &environment, QIODevice &output)
{
    const std::optional<QUuid> user = co_await environment.currentUser();
    if (environment.isStopping())
        co_return;
    if (!user) {
        say(output,
            QStringLiteral("lumack: a Supabase project is configured but nobody is signed in; waiting for a "
                           "sign-in. Nothing is recorded until then."));
        co_return;
    }
    environment.followUser(*user);
    co_await environment.startRecording(*user);
    if (!environment.engine().isActive())
        co_return; // stopped while starting
    say(output,
        QStringLiteral("lumack: recording for user %1 on device %2.")
            .arg(signals::uuidText(*user), environment.deviceId()));
}

/// The hosted project: recording follows whoever signs in, here or through `lumack sign-in`.
/// Lives as long as the event loop runs.
struct Account
{
    explicit Account(RecorderEnvironment &environment, const backend::BackendConfig &config)
        : host(WebAuthHost::Options {})
        , poster(network)
        , coordinator(environment.backend(), host.sessions(), poster, signInSettings(config, QSettings()))
    { }

    WebAuthHost host;
    QNetworkAccessManager network;
    FormPosterNetwork poster;
    account::AuthCoordinator coordinator;
};

void sayWhoRecords(RecorderEnvironment &environment, const std::optional<QUuid> &user, QIODevice &output)
{
    if (user)
        say(output,
            QStringLiteral("lumack: recording for user %1 on device %2.")
                .arg(signals::uuidText(*user), environment.deviceId()));
    else
        say(output, QStringLiteral("lumack: nobody is signed in; nothing is recorded until a sign-in."));
}

QCoro::Task<void> finish(RecorderEnvironment &environment)
{
    co_await environment.shutdown(kFlushSeconds);
    QCoreApplication::exit(0);
}

} // namespace

int runHeadless(const QStringList &arguments, const DataDirectory &data, QIODevice &output, QIODevice &errors)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Records usage without a user interface until SIGTERM."));
    if (const auto status = parseSubcommand(parser, arguments, u"--headless", output, errors))
        return *status;

    const backend::BackendConfig config = backend::BackendConfig::load(QSettings());
    if (const QString problem = config.problem(); !problem.isEmpty())
        return usageError(errors, u"--headless", problem);

    RecorderEnvironment environment(RecorderEnvironment::Options { data, config, {} });
    if (environment.usesLocalBackend())
        say(output,
            QStringLiteral("lumack: no Supabase project configured; recording into the local store %1")
                .arg(data.localStoreFile()));
    else
        say(output, QStringLiteral("lumack: delivering to the Supabase project %1").arg(config.supabaseUrl));
    say(output,
        QStringLiteral("lumack: recording usage sessions, focus per application and presence; the open-session "
                       "journal and the outbox are in %1. Stop with Ctrl+C or SIGTERM.")
            .arg(data.signalsFolder()));

    // Connected before recording starts, so a termination request is honoured in every state.
    QObject::connect(
        &environment.systemEvents(), &signals::SystemEvents::willTerminate, &environment,
        [&environment] { tasks::startDetached(finish(environment), lcApp(), "HeadlessCommand"); },
        Qt::QueuedConnection);
    if (environment.usesLocalBackend()) {
        tasks::startDetached(begin(environment, output), lcApp(), "HeadlessCommand");
        return QCoreApplication::exec();
    }
    // The coordinator adopts the stored session on the loop's first turn, after these connections.
    Account account(environment, config);
    account.host.serveAccount(account.coordinator);
    account.host.start();
    environment.follow(account.coordinator);
    QObject::connect(&account.coordinator, &account::AuthCoordinator::currentUserIdChanged, &environment,
        [&environment, &output](const std::optional<QUuid> &user) { sayWhoRecords(environment, user, output); });
    // A restored session is told by the change of user; its absence only here.
    QObject::connect(&account.coordinator, &account::AuthCoordinator::sessionRestored, &environment,
        [&environment, &account, &output] {
            if (!account.coordinator.currentUserId())
                sayWhoRecords(environment, std::nullopt, output);
        });
    say(output, QStringLiteral("lumack: looking for a stored sign-in."));
    return QCoreApplication::exec();
}

} // namespace lumack::app
