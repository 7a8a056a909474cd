#include "support/EffectText.h"

#include "signals/ClientIds.h"
#include "signals/IsoInstant.h"

#include <chrono>

namespace lumack::test {

using namespace lumack::signals;

namespace {

std::string span(Instant from, Instant to, const QString &zone)
{
    return instantText(from) + ".." + instantText(to) + " [" + zone.toStdString() + "]";
}

} // namespace

std::string instantText(Instant at)
{
    const bool whole = at.time_since_epoch() % std::chrono::seconds(1) == std::chrono::microseconds(0);
    return (whole ? formatIsoSeconds(at) : formatIsoMillis(at)).toStdString();
}

std::string clientIdText(const QUuid &id)
{
    // SequentialClientIds fills only the low 64 bits (data4); everything else stays zero.
    if (id.data1 == 0 && id.data2 == 0 && id.data3 == 0 && !id.isNull()) {
        std::uint64_t n = 0;
        for (const uchar byte : id.data4)
            n = (n << 8) | byte;
        return "#" + std::to_string(n);
    }
    return uuidText(id).toStdString();
}

std::string effectText(const UsageSessionReducer::Effect &effect)
{
    using namespace UsageSessionReducer;
    if (const auto *upsert = std::get_if<UpsertSession>(&effect)) {
        const UsageSessionRecord &r = upsert->record;
        return "upsert " + clientIdText(r.clientId) + " " + instantText(r.startedAt) + ".." + instantText(r.endedAt)
            + (upsert->stillOpen ? " open" : " final") + (r.hadVideoExtension ? " video" : "") + " ["
            + r.timeZoneIdentifier.toStdString() + "]";
    }
    if (std::holds_alternative<BeginProcessActivity>(effect))
        return "beginNap";
    if (std::holds_alternative<EndProcessActivity>(effect))
        return "endNap";
    return "journal";
}

std::string effectText(const FocusSegmentReducer::Effect &effect)
{
    if (const auto *push = std::get_if<FocusSegmentReducer::PushSegment>(&effect)) {
        const FocusSegmentRecord &r = push->record;
        return "push " + r.bundleId.toStdString() + " '" + r.appName.toStdString() + "' "
            + span(r.startedAt, r.endedAt, r.timeZoneIdentifier);
    }
    return "heartbeat";
}

std::string effectText(const PresenceReducer::Effect &effect)
{
    if (const auto *push = std::get_if<PresenceReducer::PushSegment>(&effect))
        return "push " + span(push->record.startedAt, push->record.endedAt, push->record.timeZoneIdentifier);
    return "heartbeat";
}

} // namespace lumack::test
