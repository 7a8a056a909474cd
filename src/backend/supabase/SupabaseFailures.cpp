#include "backend/supabase/SupabaseFailures.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>

namespace lumack::backend {

namespace {

constexpr qsizetype kMaxBodyExcerpt = 200;

QString textOf(const QJsonValue &value)
{
    if (value.isString())
        return value.toString();
    return {};
}

QString firstText(const QJsonObject &object, std::initializer_list<QLatin1StringView> keys)
{
    for (QLatin1StringView key : keys) {
        const QString text = textOf(object.value(key));
        if (!text.isEmpty())
            return text;
    }
    return {};
}

enum class CodeRule { AnyForm, Auth };

BackendError failure(int status, const QByteArray &body, const QNetworkReply &reply, CodeRule rule)
{
    QString code;
    QString message;
    QString details;
    QJsonParseError parseError {};
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error == QJsonParseError::NoError && document.isObject()) {
        const QJsonObject object = document.object();
        // A numeric "code" is the auth server's echo of the status; its own code is then "error_code".
        // The auth server's text "code" is its own only in answers that carry its API version.
        const bool trustCode = rule == CodeRule::AnyForm || !reply.rawHeader("x-supabase-api-version").isEmpty();
        code = trustCode ? firstText(object, { QLatin1StringView("error_code"), QLatin1StringView("code") })
                         : textOf(object.value(QLatin1StringView("error_code")));
        // The OAuth form names its code "error" beside an "error_description".
        if (rule == CodeRule::Auth && code.isEmpty() && object.contains(QLatin1StringView("error_description")))
            code = textOf(object.value(QLatin1StringView("error")));
        message = firstText(object,
            { QLatin1StringView("msg"), QLatin1StringView("message"), QLatin1StringView("error_description"),
                QLatin1StringView("error") });
        details = textOf(object.value(QLatin1StringView("details")));
    } else if (!body.trimmed().isEmpty()) {
        message = QString::fromUtf8(body).simplified().left(kMaxBodyExcerpt);
    }
    if (code.isEmpty())
        code = QString::fromUtf8(reply.rawHeader("sb-error-code"));

    QString description = QStringLiteral("HTTP %1").arg(status);
    if (reply.rawHeader("x-relay-error").trimmed().compare("true", Qt::CaseInsensitive) == 0)
        description += QStringLiteral(" relay error");
    if (!code.isEmpty())
        description += u' ' + code;
    if (!message.isEmpty())
        description += QStringLiteral(": ") + message;
    if (!details.isEmpty())
        description += QStringLiteral(" (") + details + u')';
    return BackendError(BackendError::Kind::Http, description, status, code);
}

} // namespace

BackendError failureFromAnswer(int status, const QByteArray &body, const QNetworkReply &reply)
{
    return failure(status, body, reply, CodeRule::AnyForm);
}

BackendError failureFromAuthAnswer(int status, const QByteArray &body, const QNetworkReply &reply)
{
    return failure(status, body, reply, CodeRule::Auth);
}

BackendError failureFromNetwork(const QNetworkReply &reply, std::chrono::milliseconds timeout)
{
    // A transfer timeout surfaces as a cancelled operation; nothing else cancels these requests.
    if (reply.error() == QNetworkReply::OperationCanceledError || reply.error() == QNetworkReply::TimeoutError)
        return BackendError(
            BackendError::Kind::Network, QStringLiteral("Network error: no answer within %1 ms").arg(timeout.count()));
    return BackendError(BackendError::Kind::Network, QStringLiteral("Network error: ") + reply.errorString());
}

BackendError malformedAnswer(const QString &operation, const QString &problem)
{
    return BackendError(
        BackendError::Kind::MalformedAnswer, QStringLiteral("Malformed answer to %1: %2").arg(operation, problem));
}

BackendError answerTooLarge(qint64 maxBytes)
{
    return BackendError(BackendError::Kind::MalformedAnswer,
        QStringLiteral("Malformed answer: the body exceeds %1 bytes").arg(maxBytes));
}

} // namespace lumack::backend
