// The HTTP date. Contract: only the one fixed form parses, so every text that parses is exactly
// what formatting its instant gives.
#include "FuzzContract.h"

#include "backend/supabase/HttpDate.h"

using namespace lumack;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString text = QString::fromUtf8(fuzz::bytesOf(data, size));
    const auto at = backend::parseHttpDate(text);
    if (!at)
        return 0;
    fuzz::require(backend::formatHttpDate(*at) == text, "a parsed date is its own formatted text", text);
    return 0;
}
