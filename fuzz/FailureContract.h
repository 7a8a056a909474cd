#pragma once

#include "AnswerReply.h"
#include "FuzzContract.h"

#include "backend/BackendError.h"

#include <QJsonDocument>

namespace lumack::fuzz {

/// What every failure made from an HTTP answer promises: an HTTP error of that status, its
/// description "HTTP <status>…" naming the code it carries, and for a body that is not a JSON
/// object no more than 200 of its characters.
inline void requireHttpFailure(const backend::BackendError &error, const AnswerReply &reply)
{
    require(error.kind() == backend::BackendError::Kind::Http, "an answer's failure is an HTTP error");
    require(error.httpStatus() == reply.status, "the failure keeps the status");
    const QString head = QStringLiteral("HTTP %1").arg(reply.status);
    require(error.description().startsWith(head), "the description starts with the status", error.description());
    if (!error.code().isEmpty())
        require(error.description().contains(error.code()), "the description names the code", error.description());
    QJsonParseError parse {};
    const QJsonDocument document = QJsonDocument::fromJson(reply.body, &parse);
    if (parse.error != QJsonParseError::NoError || !document.isObject()) {
        const qsizetype most = head.size() + QStringLiteral(" relay error").size() + 1 + error.code().size() + 2 + 200;
        require(error.description().size() <= most, "a body that is not JSON gives at most 200 characters",
            error.description());
    }
}

} // namespace lumack::fuzz
