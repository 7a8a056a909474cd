#include "platform/linux/dbus/LogindInhibitor.h"

#include <QDBusMetaType>

namespace lumack::platform {

QDBusArgument &operator<<(QDBusArgument &argument, const LogindInhibitor &inhibitor)
{
    argument.beginStructure();
    argument << inhibitor.what << inhibitor.who << inhibitor.why << inhibitor.mode << inhibitor.uid << inhibitor.pid;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, LogindInhibitor &inhibitor)
{
    argument.beginStructure();
    argument >> inhibitor.what >> inhibitor.who >> inhibitor.why >> inhibitor.mode >> inhibitor.uid >> inhibitor.pid;
    argument.endStructure();
    return argument;
}

void registerLogindTypes()
{
    static const bool registered = [] {
        qDBusRegisterMetaType<LogindInhibitor>();
        qDBusRegisterMetaType<QList<LogindInhibitor>>();
        return true;
    }();
    (void)registered;
}

} // namespace lumack::platform
