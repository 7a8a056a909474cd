#pragma once

#include "signals/Logging.h"

#include <QDBusConnection>
#include <QObject>
#include <QVariantMap>

namespace lumack::platform {

/// The user's login session going out of use (switched away, Active false, or locked, LockedHint
/// true) and coming back (active and unlocked), from logind's session object. Each signal marks a
/// transition, so a lock while switched away is not a second `resigned`. `switchedAway` marks the
/// session's own loss of the seat (Active becoming false) whether it was locked or not, for
/// receivers that must not treat a lock as the end of the user's presence. The session is this
/// process's own, else $XDG_SESSION_ID's. Lives on the main thread.
class SessionWatcherLogind final : public QObject
{
    Q_OBJECT

public:
    explicit SessionWatcherLogind(QDBusConnection systemBus, QObject *parent = nullptr);

    /// The session object watched; empty until found (or when none is found).
    const QString &sessionPath() const { return m_sessionPath; }

Q_SIGNALS:
    void resigned();
    /// Emitted after `resigned` when both happen at one change.
    void switchedAway();
    void activated();
    /// The session has been found and its first state read; for callers that wait on start-up.
    void ready();

private Q_SLOTS:
    void onPropertiesChanged(const QString &interface, const QVariantMap &changed, const QStringList &invalidated);

private:
    void findSession(bool byProcess);
    void watch(const QString &path);
    void readAll();
    void apply(const QVariantMap &properties);

    QDBusConnection m_bus;
    QString m_sessionPath;
    bool m_active = true;
    bool m_locked = false;
    logging::OnceLine m_trouble { lcPlatform(), "SystemEvents" };
};

} // namespace lumack::platform
