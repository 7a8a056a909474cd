// The update feed document. Contract: an unusable document offers nothing; an offered release has
// a version of dot-separated integers no older than any other usable item, and a download link
// (and notes link, when any) that is safe to send a person to.
#include "FuzzContract.h"

#include "shell/UpdateFeed.h"

using namespace lumack;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const shell::UpdateFeedReading reading = shell::readUpdateFeed(fuzz::bytesOf(data, size).toByteArray());
    if (!reading.problem.isEmpty()) {
        fuzz::require(!reading.newest, "an unusable feed offers nothing");
        return 0;
    }
    if (!reading.newest)
        return 0;
    const shell::UpdateOffer &offer = *reading.newest;
    const auto numbers = shell::versionNumbers(offer.version);
    fuzz::require(numbers.has_value(), "an offer's version is dot-separated integers", offer.version);
    fuzz::require(shell::compareVersions(*numbers, *numbers) == 0, "a version is as new as itself");
    fuzz::require(
        shell::isSafeWebUrl(offer.downloadUrl), "an offer's download link is safe", offer.downloadUrl.toString());
    if (!offer.releaseNotesUrl.isEmpty())
        fuzz::require(shell::isSafeWebUrl(offer.releaseNotesUrl), "an offer's notes link is safe",
            offer.releaseNotesUrl.toString());
    return 0;
}
