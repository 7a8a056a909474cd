#include "backend/supabase/PhoenixFrame.h"

#include <QJsonDocument>
#include <QJsonParseError>

namespace lumack::backend {

namespace {

using namespace Qt::Literals::StringLiterals;

QJsonValue textOrNull(const QString &text)
{
    return text.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(text);
}

} // namespace

QByteArray PhoenixFrame::encoded() const
{
    const QJsonObject object { { u"topic"_s, topic }, { u"event"_s, event }, { u"payload"_s, payload },
        { u"ref"_s, textOrNull(ref) }, { u"join_ref"_s, textOrNull(joinRef) } };
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<PhoenixFrame> PhoenixFrame::decode(QByteArrayView text)
{
    QJsonParseError error {};
    const QJsonDocument document = QJsonDocument::fromJson(text.toByteArray(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const QJsonValue topic = object.value("topic"_L1);
    const QJsonValue event = object.value("event"_L1);
    const QJsonValue payload = object.value("payload"_L1);
    const QJsonValue ref = object.value("ref"_L1);
    const QJsonValue joinRef = object.value("join_ref"_L1);
    const auto refLike
        = [](const QJsonValue &value) { return value.isString() || value.isNull() || value.isUndefined(); };
    if (!topic.isString() || !event.isString() || !payload.isObject() || !refLike(ref) || !refLike(joinRef))
        return std::nullopt;
    return PhoenixFrame { topic.toString(), event.toString(), payload.toObject(), ref.toString(), joinRef.toString() };
}

QString PhoenixFrame::replyStatus() const
{
    return payload.value("status"_L1).toString();
}

QJsonObject PhoenixFrame::replyResponse() const
{
    return payload.value("response"_L1).toObject();
}

} // namespace lumack::backend
