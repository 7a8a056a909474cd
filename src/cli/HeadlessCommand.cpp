#include "cli/HeadlessCommand.h"

#include "account/AuthCoordinator.h"
#include "app/AppEnvironment.h"
#include "app/WebSignIn.h"
#include "backend/BackendConfig.h"
#include "backend/EndpointUrl.h"
#include "cli/Subcommand.h"
#include "platform/PlatformServices.h"
#include "signals/ActivitySignalEngine.h"
#include "signals/ClientIds.h"
#include "signals/Logging.h"
#include "signals/WireIdentifiers.h"

#include <QCoreApplication>
#include <QFileDevice>

namespace lumack::cli {

namespace {

void say(QIODevice &output, const QString &line)
{
    output.write((line + u'\n').toUtf8());
    if (auto *file = qobject_cast<QFileDevice *>(&output))
        file->flush();
}

/// Tells a person at the terminal who is recorded, each time that changes.
class WhoRecords
{
public:
    WhoRecords(app::AppEnvironment &environment, QIODevice &output)
        : m_environment(environment)
        , m_output(output)
    { }

    void tell(const std::optional<QUuid> &user, bool recording)
    {
        QString line;
        if (recording)
            line = QStringLiteral("lumack: recording for user %1 on device %2.")
                       .arg(signals::uuidText(*user), m_environment.recorder().deviceId());
        else if (user)
            line
                = QStringLiteral("lumack: user %1 is signed in, but recording is switched off in the preferences (%2).")
                      .arg(signals::uuidText(*user), QString(signals::wire::kComputerUsageEnabledKey));
        else if (m_environment.auth().hasRestored())
            line = QStringLiteral("lumack: nobody is signed in; nothing is recorded until a sign-in.");
        if (line.isEmpty() || line == m_last)
            return;
        m_last = line;
        say(m_output, line);
    }

private:
    app::AppEnvironment &m_environment;
    QIODevice &m_output;
    QString m_last;
};

} // namespace

int runHeadless(const QStringList &arguments, const app::DataDirectory &data, QIODevice &output, QIODevice &errors)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Records usage without a user interface until SIGTERM."));
    if (const auto status = parseSubcommand(parser, arguments, u"--headless", output, errors))
        return *status;

    const backend::BackendConfig config = backend::BackendConfig::load(QSettings());
    if (const QString problem = app::configurationProblem(config, QSettings()); !problem.isEmpty())
        return usageError(errors, u"--headless", problem);
    // Heard from before anything is opened: a request that arrives while the recorder is composed
    // waits in the watcher until the event loop runs, then takes the quit path that closes it all.
    const std::unique_ptr<platform::TerminationWatcher> termination = platform::makeTerminationWatcher();
    // Held until the process ends: the only recorder of this data folder.
    app::RecorderLock lock(data);
    if (!lock.tryTake()) {
        say(errors, QStringLiteral("lumack: ") + lock.refusal());
        return 1;
    }

    app::AppEnvironment environment(
        app::AppEnvironment::Options { app::RecorderEnvironment::Options { data, config, {} }, {}, {} });
    app::RecorderEnvironment &recorder = environment.recorder();
    if (recorder.usesLocalBackend())
        say(output,
            QStringLiteral("lumack: no Supabase project configured; recording into the local store %1")
                .arg(data.localStoreFile()));
    else
        say(output,
            QStringLiteral("lumack: delivering to the Supabase project %1").arg(backend::shownUrl(config.supabaseUrl)));
    say(output,
        QStringLiteral("lumack: recording usage sessions, focus per application and presence; the open-session "
                       "journal and the outbox are in %1. Stop with Ctrl+C or SIGTERM.")
            .arg(data.signalsFolder()));

    QObject::connect(termination.get(), &platform::TerminationWatcher::terminationRequested, &environment,
        [&environment](int) { environment.quit(); });
    WhoRecords whoRecords(environment, output);
    QObject::connect(&recorder, &app::RecorderEnvironment::recordingConfigured, &environment,
        [&whoRecords](const std::optional<QUuid> &user, bool recording) { whoRecords.tell(user, recording); });
    // A restored session is told once recording is configured for it; its absence only here.
    account::AuthCoordinator &auth = environment.auth();
    QObject::connect(&auth, &account::AuthCoordinator::sessionRestored, &environment, [&whoRecords, &auth] {
        if (!auth.currentUserId())
            whoRecords.tell(std::nullopt, false);
    });
    if (!recorder.usesLocalBackend()) {
        environment.startWebAuth();
        say(output, QStringLiteral("lumack: looking for a stored sign-in."));
    }
    return QCoreApplication::exec();
}

} // namespace lumack::cli
