// One realtime socket message. Contract: a decoded frame encodes to a text that decodes to the
// same frame (a null and an empty ref are one), and the reply accessors read any payload.
#include "FuzzContract.h"

#include "backend/supabase/PhoenixFrame.h"

using namespace lumack;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const auto frame = backend::PhoenixFrame::decode(fuzz::bytesOf(data, size));
    if (!frame)
        return 0;
    (void)frame->replyStatus();
    (void)frame->replyResponse();
    const QByteArray encoded = frame->encoded();
    const auto again = backend::PhoenixFrame::decode(encoded);
    fuzz::require(again.has_value(), "an encoded frame decodes", QString::fromUtf8(encoded));
    fuzz::require(again->topic == frame->topic && again->event == frame->event && again->payload == frame->payload
            && again->ref == frame->ref && again->joinRef == frame->joinRef,
        "an encoded frame decodes to the same frame", QString::fromUtf8(encoded));
    return 0;
}
