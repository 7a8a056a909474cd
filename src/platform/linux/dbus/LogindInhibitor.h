#pragma once

#include <QDBusArgument>
#include <QList>
#include <QMetaType>
#include <QString>

namespace lumack::platform {

/// One entry of logind's ListInhibitors answer, D-Bus signature (ssssuu).
struct LogindInhibitor
{
    QString what; ///< colon-separated: "sleep", "idle", "shutdown", ...
    QString who; ///< human-readable name the inhibiting program gave
    QString why;
    QString mode; ///< "block" or "delay"
    quint32 uid = 0;
    quint32 pid = 0;

    friend bool operator==(const LogindInhibitor &, const LogindInhibitor &) = default;
};

QDBusArgument &operator<<(QDBusArgument &argument, const LogindInhibitor &inhibitor);
const QDBusArgument &operator>>(const QDBusArgument &argument, LogindInhibitor &inhibitor);

/// Registers the D-Bus marshalling of LogindInhibitor and its list; safe to call repeatedly.
void registerLogindTypes();

} // namespace lumack::platform

Q_DECLARE_METATYPE(lumack::platform::LogindInhibitor)
