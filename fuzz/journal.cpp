// The open-session journal's bytes. Contract: exactly one of a state and an error; a decoded
// state written back decodes to the same state, and writing that again gives the same bytes.
#include "FuzzContract.h"

#include "signals/SignalJson.h"

using namespace lumack;
namespace signaljson = signals::signaljson;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const auto decoded = signaljson::decodeUsageStateText(fuzz::bytesOf(data, size));
    fuzz::require(decoded.value.has_value() == decoded.error.isEmpty(), "a state or an error, never both or neither");
    if (!decoded.value)
        return 0;
    const QByteArray written = signaljson::encodeUsageStateText(*decoded.value);
    const auto again = signaljson::decodeUsageStateText(written);
    fuzz::require(
        again.value.has_value(), "the written journal decodes", again.error + u' ' + QString::fromUtf8(written));
    fuzz::require(
        *again.value == *decoded.value, "the written journal holds the same state", QString::fromUtf8(written));
    fuzz::require(signaljson::encodeUsageStateText(*again.value) == written, "writing is stable");
    return 0;
}
