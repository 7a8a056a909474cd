// Answers of the auth server: a session body, a user object and an error body. Contract: a session
// has both tokens, a user and an expiry between its receipt and 366 days later; a user has an
// identity; an error answer is an HTTP failure of its status.
#include "FailureContract.h"
#include "FuzzContract.h"

#include "backend/supabase/AuthWire.h"
#include "backend/supabase/SupabaseFailures.h"

#include <QJsonDocument>
#include <QJsonObject>

using namespace lumack;
using namespace std::chrono_literals;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const fuzz::AnswerReply reply(fuzz::bytesOf(data, size));
    const QJsonObject body = QJsonDocument::fromJson(reply.body).object();
    const signals::Instant now { std::chrono::sys_days { std::chrono::year { 2025 } / 3 / 1 } };

    if (const auto session = backend::authwire::sessionFrom(body, now)) {
        fuzz::require(!session->accessToken.isEmpty() && !session->refreshToken.isEmpty(), "a session has both tokens");
        fuzz::require(session->expiresAt && *session->expiresAt >= now && *session->expiresAt <= now + 366 * 24h,
            "a session expires between its receipt and 366 days later");
        const auto user = backend::authwire::userFrom(body.value(QLatin1StringView("user")).toObject());
        fuzz::require(user && user->id == session->userId && user->email == session->email, "a session is its user's");
    }
    if (const auto user = backend::authwire::userFrom(body))
        fuzz::require(user->id == QUuid::fromString(body.value(QLatin1StringView("id")).toString()),
            "a user's identity is the UUID it was given");

    fuzz::requireHttpFailure(backend::failureFromAuthAnswer(reply.status, reply.body, reply), reply);
    return 0;
}
