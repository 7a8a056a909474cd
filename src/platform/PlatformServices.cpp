#include "platform/PlatformServices.h"

namespace lumack::platform {

QString PlatformDescription::oneLine() const
{
    QString line = probes;
    for (const QString &sentence : unavailable)
        line += QStringLiteral("; not seen: ") + sentence;
    return line;
}

} // namespace lumack::platform
