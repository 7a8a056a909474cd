#pragma once

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QString>

#include <sys/types.h>

namespace lumack::platform {

/// The object path under which the application `reverseDnsId` exports `leaf` ("/a/b/c/Leaf" for
/// "a.b.c"); a "-", legal in the identifier but not in a path, becomes "_".
inline QString applicationObjectPath(const QString &reverseDnsId, const QString &leaf)
{
    QString path = u'/' + reverseDnsId + u'/' + leaf;
    path.replace(u'.', u'/');
    path.replace(u'-', u'_');
    return path;
}

/// Whether the peer that sent `message` runs as the OS user `uid`, as the bus daemon knows it
/// (never from anything the peer says about itself). A blocking round trip to the daemon; false
/// when the sender is gone or the daemon does not answer.
inline bool sentByUser(const QDBusMessage &message, const QDBusConnection &connection, uid_t uid)
{
    const QDBusReply<uint> sender = connection.interface()->serviceUid(message.service());
    return sender.isValid() && sender.value() == uid;
}

} // namespace lumack::platform
