// fake-supabase: the loopback stand-in for a hosted project, as a process of its own, for trying
// the application or another client against it by hand or from a test.
#include "FakeFaults.h"
#include "FakeSupabase.h"

#include "signals/ClientIds.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QJsonObject>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("fake-supabase"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "A loopback stand-in for a hosted Supabase project. Every request needs the header apikey: <anon key>,\n"
        "except the browser's authorize URL. Endpoints:\n"
        "  GET|POST|PATCH|DELETE /rest/v1/<table>   PostgREST over computer_sessions, timeline_events,\n"
        "                                           user_devices, affector_source_state, row-level security\n"
        "  HEAD /rest/v1/                           403, with a Date header\n"
        "  GET  /auth/v1/authorize?provider=google|apple|kakao&redirect_to=URL&code_challenge=C\n"
        "       &code_challenge_method=s256         302 to URL?code=CODE, signed in as the --auth-user\n"
        "  POST /auth/v1/token?grant_type=pkce      {auth_code, code_verifier}  -> session\n"
        "  POST /auth/v1/token?grant_type=id_token  {provider, id_token, nonce} -> session (ID tokens of\n"
        "                                           GET /fake-provider/id-token only)\n"
        "  POST /auth/v1/token?grant_type=refresh_token {refresh_token} -> session; tokens rotate, a used\n"
        "                                           one ends its session (refresh_token_already_used)\n"
        "  POST /auth/v1/verify                     {type: magiclink, email, token} -> session\n"
        "  POST /auth/v1/logout?scope=global|local|others   with the user's bearer token -> 204\n"
        "  GET  /auth/v1/user                       the user of the bearer token\n"
        "  POST /functions/v1/kakao-auth            {accessToken: any} -> {email, token}: a one-time token\n"
        "                                           of the --auth-user for /auth/v1/verify\n"
        "  POST /functions/v1/apple-web-callback    Apple's form post (state, id_token | error), no key needed\n"
        "                                           -> 303 to ruvo-mac://oauth/callback#id_token=T&state=S\n"
        "                                           (or #error=E&state=S)\n"
        "  POST /functions/v1/timeline-event-notify -> {\"ok\":true}; any other function: 404\n"
        "  GET  /oauth/authorize?client_id=K&redirect_uri=kakaoK://oauth&response_type=code&ka=..\n"
        "       &code_challenge=C&code_challenge_method=S256   Kakao's page: 302 to kakaoK://oauth?code=CODE\n"
        "  POST /oauth/token                        Kakao's token endpoint (form: grant_type=authorization_code,\n"
        "                                           client_id, redirect_uri, code, code_verifier; KA header)\n"
        "                                           -> {access_token}; errors {error, error_description, error_code}\n"
        "  GET  /auth/authorize?client_id=S&redirect_uri=<this>/functions/v1/apple-web-callback\n"
        "       &response_type=code%20id_token&response_mode=form_post&scope&state&nonce=H\n"
        "                                           Apple's page: a self-submitting form post to redirect_uri\n"
        "  GET  /fake-provider/id-token?nonce=H     {id_token} of the provider stand-in for the --auth-user,\n"
        "                                           H being the SHA-256 hex of the client's raw nonce\n"
        "  GET  /fake-admin/faults                  the fault settings and the faults injected so far\n"
        "  POST /fake-admin/faults                  {setting: value, ...} changes the settings at run time\n"
        "  GET  /fake-admin/rows/<table>            every row of a table (no key, no fault)\n"
        "Access tokens are HS256 JWTs (sub, email, exp, session_id) that expire after --token-ttl seconds;\n"
        "an expired one is refused with 401 (REST: PGRST303 \"JWT expired\").\n"
        "Faults (each also a setting of /fake-admin/faults, named as in brackets) are drawn per request:\n"
        "the shares are from 0 to 1, all 0 by default."));
    parser.addHelpOption();
    const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Port on 127.0.0.1 (0: any free one)."),
        QStringLiteral("P"), QStringLiteral("0"));
    const QCommandLineOption userOption(QStringLiteral("user"),
        QStringLiteral("A bearer token that authenticates a user (repeatable)."), QStringLiteral("UUID=TOKEN"));
    const QCommandLineOption authUserOption(QStringLiteral("auth-user"),
        QStringLiteral("The user that the sign-in endpoints sign in."), QStringLiteral("UUID[:EMAIL]"));
    const QCommandLineOption ttlOption(QStringLiteral("token-ttl"),
        QStringLiteral("Lifetime of issued access tokens in seconds."), QStringLiteral("SECONDS"),
        QStringLiteral("3600"));
    const QCommandLineOption dateOption(
        QStringLiteral("date"), QStringLiteral("Fixed text of every Date header."), QStringLiteral("TEXT"));
    const QCommandLineOption anonKeyOption(
        QStringLiteral("anon-key"), QStringLiteral("The anon key to accept."), QStringLiteral("KEY"));
    const QCommandLineOption kakaoKeyOption(QStringLiteral("kakao-app-key"),
        QStringLiteral("The Kakao app key the Kakao stand-in accepts."), QStringLiteral("KEY"));
    const QCommandLineOption appleIdOption(QStringLiteral("apple-services-id"),
        QStringLiteral("The services identifier the Apple stand-in accepts."), QStringLiteral("ID"));
    parser.addOptions({ portOption, userOption, authUserOption, ttlOption, dateOption, anonKeyOption, kakaoKeyOption,
        appleIdOption });
    // Each fault option is the admin setting of the same meaning, so both are checked alike.
    const std::pair<QCommandLineOption, QString> faultOptions[] = {
        { { QStringLiteral("error-share"), QStringLiteral("Share answered 500, 502 or 503 [errorShare]."),
              QStringLiteral("F") },
            QStringLiteral("errorShare") },
        { { QStringLiteral("retry-after-share"),
              QStringLiteral("Share of those errors with Retry-After: 1 (default 0.5) [retryAfterShare]."),
              QStringLiteral("F") },
            QStringLiteral("retryAfterShare") },
        { { QStringLiteral("reset-share"),
              QStringLiteral("Share handled, then reset in the middle of the answer [resetShare]."),
              QStringLiteral("F") },
            QStringLiteral("resetShare") },
        { { QStringLiteral("late-share"), QStringLiteral("Share handled, then answered after --late-ms [lateShare]."),
              QStringLiteral("F") },
            QStringLiteral("lateShare") },
        { { QStringLiteral("late-ms"), QStringLiteral("Delay of late answers (default 35000) [lateMs]."),
              QStringLiteral("MS") },
            QStringLiteral("lateMs") },
        { { QStringLiteral("latency-ms"), QStringLiteral("Added to every answer [latencyMs]."), QStringLiteral("MS") },
            QStringLiteral("latencyMs") },
        { { QStringLiteral("jwt-expired-share"),
              QStringLiteral("Share of table requests starting a burst of 401 JWT expired [jwtExpiredShare]."),
              QStringLiteral("F") },
            QStringLiteral("jwtExpiredShare") },
        { { QStringLiteral("jwt-expired-burst"),
              QStringLiteral("Table requests refused per burst (default 3) [jwtExpiredBurst]."), QStringLiteral("N") },
            QStringLiteral("jwtExpiredBurst") },
        { { QStringLiteral("fault-auth"),
              QStringLiteral(
                  "1: the faults also hit the auth server; 0: only the latency does (default 1) [faultAuth]."),
              QStringLiteral("0|1") },
            QStringLiteral("faultAuth") },
        { { QStringLiteral("realtime-drop-ms"),
              QStringLiteral("Drop every realtime socket this often; 0: never [realtimeDropMs]."),
              QStringLiteral("MS") },
            QStringLiteral("realtimeDropMs") },
    };
    for (const auto &[option, setting] : faultOptions)
        parser.addOption(option);
    const QCommandLineOption seedOption(QStringLiteral("fault-seed"),
        QStringLiteral("Seed of the fault draws (default 1)."), QStringLiteral("N"), QStringLiteral("1"));
    parser.addOption(seedOption);
    parser.process(application);

    const auto usage = [](const QString &message) {
        std::fprintf(stderr, "fake-supabase: %s\n", qPrintable(message));
        return 2;
    };
    if (!parser.positionalArguments().isEmpty())
        return usage(QStringLiteral("unexpected argument %1").arg(parser.positionalArguments().first()));

    lumack::test::FakeSupabase fake;
    bool portOk = false;
    const uint port = parser.value(portOption).toUInt(&portOk);
    if (!portOk || port > 65535)
        return usage(QStringLiteral("--port needs a number from 0 to 65535"));
    for (const QString &user : parser.values(userOption)) {
        const qsizetype equals = user.indexOf(u'=');
        const std::optional<QUuid> id = equals > 0 ? lumack::signals::uuidFromText(user.left(equals)) : std::nullopt;
        if (!id || equals + 1 >= user.size())
            return usage(QStringLiteral("--user needs UUID=TOKEN, not \"%1\"").arg(user.left(equals)));
        fake.addUser(*id, user.mid(equals + 1));
    }
    if (parser.isSet(authUserOption)) {
        const QString text = parser.value(authUserOption);
        const qsizetype colon = text.indexOf(u':');
        const std::optional<QUuid> id = lumack::signals::uuidFromText(colon < 0 ? text : text.left(colon));
        if (!id)
            return usage(QStringLiteral("--auth-user needs UUID[:EMAIL], not \"%1\"").arg(text));
        fake.auth().setAuthUser(*id, colon < 0 ? QString() : text.mid(colon + 1));
    }
    bool ttlOk = false;
    const int ttl = parser.value(ttlOption).toInt(&ttlOk);
    if (!ttlOk || ttl <= 0)
        return usage(QStringLiteral("--token-ttl needs a positive number of seconds"));
    fake.auth().setTokenTtl(std::chrono::seconds(ttl));
    if (parser.isSet(dateOption))
        fake.pinDate(parser.value(dateOption));
    if (parser.isSet(anonKeyOption))
        fake.setAnonKey(parser.value(anonKeyOption));
    if (parser.isSet(kakaoKeyOption))
        fake.kakao().setAppKey(parser.value(kakaoKeyOption));
    if (parser.isSet(appleIdOption))
        fake.apple().setServicesId(parser.value(appleIdOption));

    bool seedOk = false;
    const uint seed = parser.value(seedOption).toUInt(&seedOk);
    if (!seedOk)
        return usage(QStringLiteral("--fault-seed needs a non-negative number"));
    lumack::test::FakeFaults faults(fake, seed);
    QJsonObject faultSettings;
    for (const auto &[option, setting] : faultOptions) {
        if (!parser.isSet(option))
            continue;
        bool numberOk = false;
        const double value = parser.value(option).toDouble(&numberOk);
        if (!numberOk)
            return usage(QStringLiteral("--%1 needs a number").arg(option.names().first()));
        faultSettings.insert(setting, value);
    }
    QString faultError;
    const auto settings = lumack::test::FakeFaults::applied(faults.settings(), faultSettings, &faultError);
    if (!settings)
        return usage(faultError);
    faults.setSettings(*settings);
    fake.attachFaults(&faults);

    if (!fake.listen(static_cast<quint16>(port)))
        return usage(QStringLiteral("cannot listen on 127.0.0.1:%1").arg(port));
    std::printf("listening on 127.0.0.1:%u\n", static_cast<unsigned>(fake.port()));
    std::fflush(stdout);
    return QCoreApplication::exec();
}
