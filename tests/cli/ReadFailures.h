#pragma once

#include "support/SignedInSupabase.h"

#include <functional>
#include <string>
#include <vector>

namespace lumack::cli {

/// One way the backend of a reading command (report, export) fails, and what its message says.
struct ReadFailure
{
    const char *name;
    std::function<backend::BackendClient *()> arrange; ///< sets the failure up; the backend to read
    std::string reason; ///< a part of the message
};

/// Nobody signed in (`signedOut`), the project refusing a read of timeline_events, the project
/// unreachable (which closes `hosted.fake`, so it comes last), for `user` reading with `command`.
inline std::vector<ReadFailure> readFailures(
    test::SignedInSupabase &hosted, backend::SupabaseClient &signedOut, const QUuid &user, const std::string &command)
{
    return {
        { "nobody signed in", [&signedOut] { return &signedOut; }, "nobody is signed in" },
        { "the project refuses a read",
            [&hosted, user] {
                hosted.fake.addFault("GET", u"/rest/v1/timeline_events"_qs, { 503, R"({"message":"busy"})", {} });
                return &hosted.clientFor(user);
            },
            "the backend refused the " + command + "'s reads: HTTP 503" },
        { "the project cannot be reached",
            [&hosted, user] {
                hosted.fake.close();
                return &hosted.clientFor(user);
            },
            "the Supabase project cannot be reached" },
    };
}

} // namespace lumack::cli
