// One line of the outbox file. Contract: exactly one of an operation and an error; a decoded
// operation encodes to a line that decodes to the same operation and encodes to the same line.
#include "FuzzContract.h"

#include "outbox/OutboxOperation.h"

using namespace lumack;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray line = fuzz::bytesOf(data, size).toByteArray();
    const auto decoded = outbox::line::decode(line);
    fuzz::require(
        decoded.value.has_value() == decoded.error.isEmpty(), "an operation or an error, never both or neither");
    if (!decoded.value)
        return 0;
    const QByteArray encoded = outbox::line::encode(*decoded.value);
    fuzz::require(!encoded.contains('\n'), "an encoded line holds no line feed");
    const auto again = outbox::line::decode(encoded);
    fuzz::require(again.value.has_value(), "the encoded line decodes", again.error + u' ' + QString::fromUtf8(encoded));
    fuzz::require(
        *again.value == *decoded.value, "the encoded line holds the same operation", QString::fromUtf8(encoded));
    fuzz::require(outbox::line::encode(*again.value) == encoded, "encoding is stable");
    return 0;
}
