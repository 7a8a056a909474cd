// The stored session record. Contract: a record that cannot be used gives an empty value and a
// problem; a usable one stores back to a record that reads as the same value for its project and
// is refused for another project.
#include "FuzzContract.h"

#include "backend/supabase/AuthWire.h"

#include <QUrl>

using namespace lumack;
namespace authwire = backend::authwire;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const QUrl project(QStringLiteral("https://abcdefghijklmnop.supabase.co"));
    static const QUrl other(QStringLiteral("https://qrstuvwxyzabcdef.supabase.co"));
    const authwire::DecodedStored decoded = authwire::decodeStored(fuzz::bytesOf(data, size).toByteArray(), project);
    if (!decoded.problem.isEmpty()) {
        fuzz::require(decoded.stored.isEmpty(), "an unusable record gives nothing");
        return 0;
    }
    const QByteArray stored = authwire::encodeStored(decoded.stored, project);
    const authwire::DecodedStored again = authwire::decodeStored(stored, project);
    fuzz::require(again.problem.isEmpty(), "a stored record reads back", again.problem);
    fuzz::require(
        again.stored == decoded.stored, "a stored record reads back as the same value", QString::fromUtf8(stored));
    fuzz::require(!authwire::decodeStored(stored, other).problem.isEmpty(), "another project's record is refused");
    return 0;
}
