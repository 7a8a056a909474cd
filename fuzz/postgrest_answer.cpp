// Answers of the table service: the rows of a select and an error body. Contract: the typed reads
// of a row that succeed give back what the row holds (a timestamp to the second or millisecond,
// an integer exactly); the first failure stays the reason; an error answer is an HTTP failure of
// its status.
#include "FailureContract.h"
#include "FuzzContract.h"

#include "backend/BackendRowReader.h"
#include "backend/BackendTimestamps.h"
#include "backend/supabase/SupabaseFailures.h"

#include <QJsonArray>
#include <QJsonDocument>

using namespace lumack;

namespace {

void readRow(const QJsonObject &row)
{
    backend::BackendRowReader reader(row);
    const QString id = reader.text(QLatin1StringView("id"));
    if (reader.ok())
        fuzz::require(row.value(QLatin1StringView("id")).toString() == id, "a text read is the row's text");
    const auto clientId = reader.optionalUuid(QLatin1StringView("client_id"));
    const auto started = reader.optionalTimestamp(QLatin1StringView("started_at"));
    const qint64 count = reader.integer(QLatin1StringView("count"));
    const bool flag = reader.boolean(QLatin1StringView("had_video_extension"));
    const auto zone = reader.optionalText(QLatin1StringView("time_zone_identifier"));
    if (!reader.ok()) {
        fuzz::require(!reader.error().isEmpty(), "a failed read says why");
        return;
    }
    fuzz::require(backend::exactJsonInteger(row.value(QLatin1StringView("count"))) == count,
        "an integer read is the row's number exactly");
    fuzz::require(row.value(QLatin1StringView("had_video_extension")).toBool() == flag, "a boolean read is the row's");
    if (clientId)
        fuzz::require(*clientId == QUuid::fromString(row.value(QLatin1StringView("client_id")).toString()),
            "a UUID read is the row's text");
    if (started) {
        const auto again = backend::parseBackendTimestamp(backend::isoFractionalTimestamp(*started));
        fuzz::require(again && std::chrono::floor<std::chrono::milliseconds>(*started) == *again,
            "a timestamp read writes back to the same millisecond");
    }
    if (zone)
        fuzz::require(row.value(QLatin1StringView("time_zone_identifier")).isString(), "a text read comes from a text");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const fuzz::AnswerReply reply(fuzz::bytesOf(data, size));
    QJsonParseError parse {};
    const QJsonDocument document = QJsonDocument::fromJson(reply.body, &parse);
    if (parse.error == QJsonParseError::NoError && document.isArray()) {
        for (const QJsonValue &row : document.array())
            readRow(row.toObject());
    }
    fuzz::requireHttpFailure(backend::failureFromAnswer(reply.status, reply.body, reply), reply);
    return 0;
}
