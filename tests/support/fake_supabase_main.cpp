// fake-supabase: the loopback stand-in for a hosted project, as a process of its own, for trying
// the application or another client against it by hand or from a test.
#include "FakeSupabase.h"

#include "signals/ClientIds.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("fake-supabase"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("A loopback stand-in for a hosted Supabase project."));
    parser.addHelpOption();
    const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Port on 127.0.0.1 (0: any free one)."),
        QStringLiteral("P"), QStringLiteral("0"));
    const QCommandLineOption userOption(QStringLiteral("user"),
        QStringLiteral("A bearer token that authenticates a user (repeatable)."), QStringLiteral("UUID=TOKEN"));
    const QCommandLineOption dateOption(
        QStringLiteral("date"), QStringLiteral("Fixed text of every Date header."), QStringLiteral("TEXT"));
    const QCommandLineOption anonKeyOption(
        QStringLiteral("anon-key"), QStringLiteral("The anon key to accept."), QStringLiteral("KEY"));
    parser.addOptions({ portOption, userOption, dateOption, anonKeyOption });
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
    if (parser.isSet(dateOption))
        fake.pinDate(parser.value(dateOption));
    if (parser.isSet(anonKeyOption))
        fake.setAnonKey(parser.value(anonKeyOption));

    if (!fake.listen(static_cast<quint16>(port)))
        return usage(QStringLiteral("cannot listen on 127.0.0.1:%1").arg(port));
    std::printf("listening on 127.0.0.1:%u\n", static_cast<unsigned>(fake.port()));
    std::fflush(stdout);
    return QCoreApplication::exec();
}
