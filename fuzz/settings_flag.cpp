// A yes-or-no preference as a person types it into the settings file. Contract: only "true" and
// "1" turn it on; every other text ("yes", "on", "TRUE", padded forms) leaves it off.
#include "FuzzContract.h"

#include "signals/SettingsFlag.h"

#include <QSettings>
#include <QTemporaryDir>

using namespace lumack;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // One settings object for the run, never written to disk while it runs.
    static QTemporaryDir folder;
    static QSettings settings(folder.filePath(QStringLiteral("lumack.conf")), QSettings::IniFormat);
    const QString text = QString::fromUtf8(fuzz::bytesOf(data, size));
    settings.setValue(QStringLiteral("Pellam/flag"), text);
    const bool on = signals::settingsFlag(settings, QLatin1StringView("Pellam/flag"));
    fuzz::require(on == (text == u"true" || text == u"1"), "only true and 1 turn a flag on", text);
    return 0;
}
