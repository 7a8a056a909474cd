#pragma once

#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QObject>

#include <functional>

namespace lumack::platform {

/// Calls `handler` with the finished `call` on `owner`'s thread. The watcher is a child of `owner`,
/// so destroying `owner` drops answers still in flight and `handler` never outlives what it uses.
inline void whenFinished(
    QObject *owner, const QDBusPendingCall &call, std::function<void(const QDBusPendingCall &)> handler)
{
    auto *watcher = new QDBusPendingCallWatcher(call, owner);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, owner, [watcher, handler = std::move(handler)] {
        watcher->deleteLater();
        handler(*watcher);
    });
}

} // namespace lumack::platform
