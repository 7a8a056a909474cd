#include "signals/SettingsFlag.h"

#include "signals/Logging.h"

#include <QMutex>
#include <QSet>
#include <QSettings>

namespace lumack::signals {

namespace {

/// Says once per key and text that a value was read as off.
void reportUnrecognised(QLatin1StringView key, const QString &text)
{
    static QMutex mutex;
    static QSet<QString> reported;
    const QString entry = key + u'=' + text;
    {
        const QMutexLocker lock(&mutex);
        if (reported.contains(entry))
            return;
        reported.insert(entry);
    }
    logging::warning(lcSignals(), "Settings",
        QStringLiteral("%1 is \"%2\", which is neither true nor false; read as false").arg(key, text));
}

} // namespace

bool settingsFlag(const QSettings &settings, QLatin1StringView key)
{
    const QVariant value = settings.value(key);
    if (!value.isValid())
        return false;
    if (value.typeId() == QMetaType::Bool)
        return value.toBool();
    const QString text = value.toString();
    if (text == u"true" || text == u"1")
        return true;
    if (text.isEmpty() || text == u"false" || text == u"0")
        return false;
    reportUnrecognised(key, text);
    return false;
}

} // namespace lumack::signals
