// One line of a replay trace. Contract: exactly one of a tick and an error; a tick written back
// in the trace form (every field, the instant to the microsecond) decodes to the same tick; an
// application is either absent or has both texts.
#include "FuzzContract.h"
#include "JsonText.h"

#include "cli/ReplayTrace.h"
#include "signals/IsoInstant.h"

#include <chrono>

using namespace lumack;

namespace {

QByteArray isoMicros(signals::Instant at)
{
    const auto seconds = std::chrono::floor<std::chrono::seconds>(at);
    const auto micros = (at - seconds).count();
    QByteArray text = signals::formatIsoSeconds(seconds).toUtf8();
    text.insert(text.size() - 1, '.' + QByteArray::number(micros).rightJustified(6, '0'));
    return text;
}

QByteArray traceLine(const signals::SignalTick &tick)
{
    QByteArray line = "{\"event\":" + fuzz::jsonString(signals::eventKindName(tick.event.kind()));
    if (tick.event.kind() == signals::SignalSystemEvent::Kind::TimeZoneChanged)
        line += ",\"timeZone\":" + fuzz::jsonString(tick.event.timeZoneIdentifier());
    line += ",\"wallNow\":\"" + isoMicros(tick.wallNow) + '"';
    line += ",\"monotonicNow\":" + fuzz::jsonNumber(tick.monotonicNow);
    line += ",\"awakeNow\":" + fuzz::jsonNumber(tick.awakeNow);
    line += ",\"input\":{\"secondsSinceLastInput\":" + fuzz::jsonNumber(tick.input.secondsSinceLastInput)
        + ",\"cumulativeInputCount\":" + QByteArray::number(tick.input.cumulativeInputCount) + '}';
    line += ",\"hasDisplaySleepAssertion\":" + QByteArray(tick.hasDisplaySleepAssertion ? "true" : "false");
    if (tick.frontmostApp)
        line += ",\"frontmostApp\":{\"bundleId\":" + fuzz::jsonString(tick.frontmostApp->bundleId)
            + ",\"appName\":" + fuzz::jsonString(tick.frontmostApp->appName) + '}';
    return line + '}';
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const auto decoded = cli::replaytrace::decodeTick(fuzz::bytesOf(data, size));
    fuzz::require(decoded.value.has_value() == decoded.error.isEmpty(), "a tick or an error, never both or neither");
    if (!decoded.value)
        return 0;
    const signals::SignalTick &tick = *decoded.value;
    if (tick.frontmostApp)
        fuzz::require(!tick.frontmostApp->bundleId.isEmpty() && !tick.frontmostApp->appName.isEmpty(),
            "an application has both texts");
    const QByteArray again = traceLine(tick);
    const auto redecoded = cli::replaytrace::decodeTick(again);
    fuzz::require(
        redecoded.value.has_value(), "the written tick decodes", redecoded.error + u' ' + QString::fromUtf8(again));
    fuzz::require(*redecoded.value == tick, "the written tick decodes to the same tick", QString::fromUtf8(again));
    return 0;
}
