#include "cli/ReportCommand.h"

#include "cli/OutputFile.h"
#include "cli/ReadingBackend.h"
#include "cli/ReadingOptions.h"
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
#include <QGuiApplication>
#include <QJsonDocument>
#include <QSettings>

namespace lumack::cli {

using namespace report;

namespace {

constexpr QStringView kCommand = u"report";

bool draws(const ReportRequest &request)
{
    return request.format == ReportFormat::Svg || request.format == ReportFormat::Png;
}

/// Writes `bytes` to the output file or to `output`: see `writeReport` for what each kind of
/// file gets.
bool deliver(const QByteArray &bytes, const QString &file, QIODevice &output, QIODevice &errors)
{
    OutputFile out(file, output);
    if (out.open() && out.write(bytes) && out.commit())
        return true;
    errors.write(QStringLiteral("lumack report: cannot write %1: %2\n").arg(file, out.errorString()).toUtf8());
    return false;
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
    const ReadingOptions<ReportFormat> options(kCommand,
        { { u"text"_qs, ReportFormat::Text }, { u"json"_qs, ReportFormat::Json }, { u"svg"_qs, ReportFormat::Svg },
            { u"png"_qs, ReportFormat::Png } },
        u"a report"_qs);
    const auto read = options.parse(parser, arguments, output, errors);
    if (const int *status = std::get_if<int>(&read))
        return *status;
    const auto &given = std::get<ReadingArguments<ReportFormat>>(read);
    ReportRequest request { today, today, given.format, given.outputFile };
    if (given.days) {
        request.from = given.days->from;
        request.to = given.days->to;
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
            errors.write(QStringLiteral("lumack report: %1\n").arg(readFailureText(error, kCommand)).toUtf8());
            co_return 1;
        }
    }
    if (fetched.unreadableRows > 0) {
        errors.write(
            (fetched.unreadableRows == 1 ? QStringLiteral("lumack report: 1 row could not be read and is left out\n")
                                         : QStringLiteral("lumack report: %1 rows could not be read and are left out\n")
                                               .arg(fetched.unreadableRows))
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
    const std::optional<app::Backend> backend = readingBackend(data, settings, kCommand, errors);
    if (!backend)
        return 1;
    return QCoro::waitFor(writeInTheSystemLanguage(
        std::get<ReportRequest>(std::move(parsed)), { backend->client.get(), zone, now, {} }, output, errors));
}

} // namespace lumack::cli
