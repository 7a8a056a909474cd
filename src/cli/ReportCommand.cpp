#include "cli/ReportCommand.h"

#include "app/BackendFactory.h"
#include "backend/BackendError.h"
#include "cli/CommandLine.h"
#include "cli/Subcommand.h"
#include "report/DayReport.h"
#include "report/ReportJson.h"
#include "report/ReportLabels.h"
#include "report/ReportQuery.h"
#include "report/ReportText.h"
#include "report/TimelinePicture.h"
#include "shell/LanguageCode.h"
#include "signals/WallClock.h"

#include <QBuffer>
#include <QCommandLineParser>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSettings>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace lumack::cli {

using namespace report;

namespace {

constexpr QStringView kCommand = u"report";

/// A calendar date written YYYY-MM-DD; nothing for any other text or a date that does not exist.
std::optional<QDate> dateFrom(const QString &text)
{
    static const QRegularExpression form(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}$"));
    if (!form.match(text).hasMatch())
        return std::nullopt;
    const QDate date = QDate::fromString(text, Qt::ISODate);
    return date.isValid() ? std::optional(date) : std::nullopt;
}

bool draws(const ReportRequest &request)
{
    return request.format == ReportFormat::Svg || request.format == ReportFormat::Png;
}

std::optional<ReportFormat> formatFrom(const QString &text)
{
    if (text == u"text")
        return ReportFormat::Text;
    if (text == u"json")
        return ReportFormat::Json;
    if (text == u"svg")
        return ReportFormat::Svg;
    if (text == u"png")
        return ReportFormat::Png;
    return std::nullopt;
}

/// Why the backend could not give the report, for a person.
QString failureText(const backend::BackendError &error)
{
    using Kind = backend::BackendError::Kind;
    switch (error.kind()) {
    case Kind::NotSignedIn:
        return QStringLiteral("nobody is signed in to the Supabase project; sign in, then ask again (%1)")
            .arg(error.description());
    case Kind::Network:
        return QStringLiteral("the Supabase project cannot be reached: %1").arg(error.description());
    case Kind::Storage:
        return QStringLiteral("the local store cannot be read: %1").arg(error.description());
    default:
        return QStringLiteral("the backend refused the report's reads: %1").arg(error.description());
    }
}

/// How an output file name is written, decided by what it names now (following symbolic links).
enum class OutputKind { Replaced, WrittenInto, Refused };

OutputKind outputKind(const QString &file)
{
    struct stat status
    {
    };
    if (::stat(QFile::encodeName(file).constData(), &status) != 0)
        return OutputKind::Replaced; // a new name; any other reason is the one the save then gives
    switch (status.st_mode & S_IFMT) {
    case S_IFREG:
        // /dev/stdout and the like name a descriptor this process holds; renaming a new file over
        // the link would leave the shell's redirection unwritten.
        return file.startsWith(u"/dev/") || file.startsWith(u"/proc/") ? OutputKind::WrittenInto : OutputKind::Replaced;
    case S_IFIFO:
    case S_IFCHR:
        return OutputKind::WrittenInto;
    default:
        return OutputKind::Refused;
    }
}

/// Writes `bytes` to the output file or to `output`: see `writeReport` for what each kind of
/// file gets.
bool deliver(const QByteArray &bytes, const QString &file, QIODevice &output, QIODevice &errors)
{
    if (file.isEmpty()) {
        output.write(bytes);
        return true;
    }
    const auto failed = [&](const QString &reason) {
        errors.write(QStringLiteral("lumack report: cannot write %1: %2\n").arg(file, reason).toUtf8());
        return false;
    };
    switch (outputKind(file)) {
    case OutputKind::Refused:
        return failed(QStringLiteral("it is not a regular file, a FIFO or a character device"));
    case OutputKind::WrittenInto: {
        // Appending: /dev/stdout may be a shell's ">>" redirection, which must keep what it holds.
        const int fd = ::open(QFile::encodeName(file).constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
        if (fd < 0)
            return failed(qt_error_string(errno));
        QFile into;
        if (!into.open(fd, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)
            || into.write(bytes) != bytes.size())
            return failed(into.errorString());
        return true;
    }
    case OutputKind::Replaced:
        break;
    }
    QSaveFile save(file);
    save.setDirectWriteFallback(true);
    if (!save.open(QIODevice::WriteOnly) || save.write(bytes) != bytes.size() || !save.commit())
        return failed(save.errorString());
    return true;
}

} // namespace

std::variant<ReportRequest, int> parseReportArguments(
    const QStringList &arguments, QDate today, QIODevice &output, QIODevice &errors)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Reports the recorded use of the computer: totals, focus per application, sessions.\n"
                       "Days are local days of the system time zone; the default is today.\n"
                       "A report covers at most %1 days, a picture %2; the last day is %3.")
            .arg(ReportRequest::kMaxDays)
            .arg(TimelinePicture::kMaxDays)
            .arg(ReportRequest::kLastDay.toString(Qt::ISODate)));
    const QCommandLineOption dayOption = commandOption(kCommand, u"day");
    const QCommandLineOption fromOption = commandOption(kCommand, u"from");
    const QCommandLineOption toOption = commandOption(kCommand, u"to");
    const QCommandLineOption formatOption = commandOption(kCommand, u"format");
    const QCommandLineOption outputOption = commandOption(kCommand, u"output");
    parser.addOptions({ dayOption, fromOption, toOption, formatOption, outputOption });
    if (const auto status = parseSubcommand(parser, arguments, kCommand, output, errors))
        return *status;

    ReportRequest request { today, today, ReportFormat::Text, parser.value(outputOption) };
    const std::optional<ReportFormat> format = formatFrom(parser.value(formatOption));
    if (!format) {
        return usageError(errors, kCommand,
            QStringLiteral("unknown format \"%1\"; use text, json, svg or png").arg(parser.value(formatOption)));
    }
    request.format = *format;
    if (parser.isSet(outputOption) && request.outputFile.isEmpty())
        return usageError(errors, kCommand, QStringLiteral("--output needs a file name"));

    const bool range = parser.isSet(fromOption) || parser.isSet(toOption);
    if (parser.isSet(dayOption) && range)
        return usageError(errors, kCommand, QStringLiteral("give either --day or --from and --to, not both"));
    if (range && !(parser.isSet(fromOption) && parser.isSet(toOption)))
        return usageError(errors, kCommand, QStringLiteral("--from and --to go together"));
    for (const QCommandLineOption *option : { &dayOption, &fromOption, &toOption }) {
        if (!parser.isSet(*option))
            continue;
        const QString text = parser.value(*option);
        const std::optional<QDate> date = dateFrom(text);
        if (!date) {
            return usageError(errors, kCommand,
                QStringLiteral("--%1 \"%2\" is not a date; write it as YYYY-MM-DD").arg(option->names().first(), text));
        }
        if (option != &toOption)
            request.from = *date;
        if (option != &fromOption)
            request.to = *date;
    }
    if (request.to < request.from)
        return usageError(errors, kCommand, QStringLiteral("--to is before --from"));
    if (request.to > ReportRequest::kLastDay) {
        return usageError(errors, kCommand,
            QStringLiteral("the last day a report can show is %1").arg(ReportRequest::kLastDay.toString(Qt::ISODate)));
    }
    if (request.from.daysTo(request.to) >= ReportRequest::kMaxDays) {
        return usageError(
            errors, kCommand, QStringLiteral("a report covers at most %1 days").arg(ReportRequest::kMaxDays));
    }
    if (draws(request) && request.from.daysTo(request.to) >= TimelinePicture::kMaxDays) {
        return usageError(
            errors, kCommand, QStringLiteral("a picture shows at most %1 days").arg(TimelinePicture::kMaxDays));
    }
    return request;
}

QCoro::Task<int> writeReport(ReportRequest request, ReportSources sources, QIODevice &output, QIODevice &errors)
{
    if (draws(request) && !qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        errors.write("lumack report: pictures need the graphical application object; none is running\n");
        co_return 1;
    }
    const QList<DayWindow> days = dayWindows(request.from, request.to, sources.zone);
    if (days.isEmpty()) {
        errors.write(QStringLiteral("lumack report: the days %1 to %2 have no start in the time zone %3\n")
                         .arg(request.from.toString(Qt::ISODate), request.to.toString(Qt::ISODate),
                             QString::fromUtf8(sources.zone.id()))
                         .toUtf8());
        co_return 1;
    }

    FetchedRows fetched;
    if (sources.backend) {
        try {
            const backend::AuthSession session = co_await sources.backend->currentSession();
            fetched = co_await fetchReportRows(
                *sources.backend, session.userId, { days.first().span.start, days.last().span.end });
        } catch (const backend::BackendError &error) {
            errors.write(QStringLiteral("lumack report: %1\n").arg(failureText(error)).toUtf8());
            co_return 1;
        }
    }
    if (fetched.unreadableRows > 0) {
        errors.write(QStringLiteral("lumack report: %1 row(s) could not be read and are left out\n")
                         .arg(fetched.unreadableRows)
                         .toUtf8());
    }

    const RangeReport report = buildReport(fetched.rows, request.from, request.to, sources.zone, sources.now);
    const Language language = reportLanguage(sources.languageCode);
    if (!report.hasData && request.format != ReportFormat::Text) {
        errors.write(ReportLabels::text(ReportLabels::of(language).noData)
                         .arg(rangeText(request.from, request.to, language))
                         .append(u'\n')
                         .toUtf8());
    }
    QByteArray bytes;
    switch (request.format) {
    case ReportFormat::Text:
        bytes = reportText(report, language).toUtf8();
        break;
    case ReportFormat::Json:
        bytes = QJsonDocument(reportJson(report)).toJson(QJsonDocument::Indented);
        break;
    case ReportFormat::Svg:
        bytes = TimelinePicture(report, language).svg();
        break;
    case ReportFormat::Png:
        bytes = TimelinePicture(report, language).png();
        break;
    }
    co_return deliver(bytes, request.outputFile, output, errors) ? 0 : 1;
}

namespace {

QCoro::Task<int> writeInTheSystemLanguage(
    ReportRequest request, ReportSources sources, QIODevice &output, QIODevice &errors)
{
    shell::SystemLanguageSources languages;
    sources.languageCode = co_await shell::currentLanguageCode(languages);
    co_return co_await writeReport(std::move(request), std::move(sources), output, errors);
}

} // namespace

bool reportDraws(const QStringList &arguments)
{
    QBuffer ignored;
    ignored.open(QIODevice::WriteOnly);
    const auto parsed = parseReportArguments(arguments, QDate::currentDate(), ignored, ignored);
    const auto *request = std::get_if<ReportRequest>(&parsed);
    return request && draws(*request);
}

int runReport(const QStringList &arguments, const app::DataDirectory &data, QIODevice &output, QIODevice &errors)
{
    const QTimeZone zone = QTimeZone::systemTimeZone();
    const Instant now = signals::systemWallClock();
    auto parsed = parseReportArguments(arguments, signals::toDateTime(now).toTimeZone(zone).date(), output, errors);
    if (const int *status = std::get_if<int>(&parsed))
        return *status;

    QSettings settings;
    const backend::BackendConfig config = backend::BackendConfig::load(settings);
    if (const QString problem = config.problem(); !problem.isEmpty()) {
        errors.write(QStringLiteral("lumack report: %1\n").arg(problem).toUtf8());
        return 1;
    }
    // A report only reads: before the first recording there is no store to read, and none is made.
    app::Backend backend;
    if (!config.usesLocalBackend() || QFileInfo::exists(data.localStoreFile()))
        backend = app::makeBackend(config, data, settings);
    return QCoro::waitFor(writeInTheSystemLanguage(
        std::get<ReportRequest>(std::move(parsed)), { backend.client.get(), zone, now, {} }, output, errors));
}

} // namespace lumack::cli
