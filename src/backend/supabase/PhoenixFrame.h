#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace lumack::backend {

/// One message of the realtime socket in the object framing of protocol version 1.0.0,
/// `{"topic","event","payload","ref","join_ref"}`. The server leaves `join_ref` out and sends a
/// null `ref` for the messages it starts itself (changes, system notices); its `phx_close` and
/// `phx_error` carry the join ref of the channel they end as `ref`.
struct PhoenixFrame
{
    QString topic;
    QString event;
    QJsonObject payload;
    QString ref; ///< empty: null
    QString joinRef; ///< empty: null

    /// The text sent to the server: all five members, an empty ref or join ref as null.
    QByteArray encoded() const;
    /// The frame `text` holds, or nothing when it is not a JSON object with a text `topic` and
    /// `event`, an object `payload` and a `ref` that is a text, null or absent.
    static std::optional<PhoenixFrame> decode(QByteArrayView text);

    /// For a `phx_reply`: its payload's "status" ("ok", "error") and "response".
    QString replyStatus() const;
    QJsonObject replyResponse() const;
};

/// The events and the socket-wide topic of the protocol.
namespace phoenix {
inline constexpr QLatin1StringView kJoin { "phx_join" };
inline constexpr QLatin1StringView kLeave { "phx_leave" };
inline constexpr QLatin1StringView kReply { "phx_reply" };
inline constexpr QLatin1StringView kClose { "phx_close" };
inline constexpr QLatin1StringView kError { "phx_error" };
inline constexpr QLatin1StringView kHeartbeat { "heartbeat" };
inline constexpr QLatin1StringView kSocketTopic { "phoenix" };
inline constexpr QLatin1StringView kAccessToken { "access_token" };
inline constexpr QLatin1StringView kSystem { "system" };
inline constexpr QLatin1StringView kPostgresChanges { "postgres_changes" };
} // namespace phoenix

} // namespace lumack::backend
