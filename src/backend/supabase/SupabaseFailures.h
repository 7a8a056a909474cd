#pragma once

#include "backend/BackendError.h"

#include <QByteArray>

#include <chrono>

class QNetworkReply;

namespace lumack::backend {

/// The error for an HTTP answer with a failure status from any part of the hosted backend.
/// The description is "HTTP <status>[ relay error][ <code>][: <message>][ (<details>)]", where the
/// code and message come from whichever error form the body uses (PostgREST
/// `{"code","message","details","hint"}`, the gateway's `{"message"}`, the auth server's `msg`,
/// `error_code`, `error_description`, `error`) or, failing that, the `sb-error-code` header; a body
/// that is not JSON contributes its first 200 characters as the message. Credentials never appear:
/// only the answer is read, never the request.
BackendError failureFromAnswer(int status, const QByteArray &body, const QNetworkReply &reply);

/// `failureFromAnswer` for an answer of the auth server: a text `code` member counts only when the
/// answer carries the `X-Supabase-Api-Version` header; otherwise `error_code` (or the OAuth form's
/// `error`) is the code.
BackendError failureFromAuthAnswer(int status, const QByteArray &body, const QNetworkReply &reply);

/// The error for a request that got no HTTP answer (refused, dropped, timed out after `timeout`).
BackendError failureFromNetwork(const QNetworkReply &reply, std::chrono::milliseconds timeout);

/// The error for a 2xx answer whose body is not what `operation` expects.
BackendError malformedAnswer(const QString &operation, const QString &problem);

/// The error for an answer (of any status) whose body was cut off at `maxBytes` (see `capBody`).
BackendError answerTooLarge(qint64 maxBytes);

} // namespace lumack::backend
