#include "ui/Translations.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTranslator>

namespace lumack::ui {

bool installTranslations(QStringView languageCode)
{
    // One table at a time, a child of the application so it lives exactly as long.
    static QPointer<QTranslator> installed;
    if (installed) {
        QCoreApplication::removeTranslator(installed);
        delete installed;
    }
    if (languageCode.isEmpty())
        return false;
    auto *translator = new QTranslator(QCoreApplication::instance());
    if (!translator->load(QStringLiteral(":/i18n/lumack_") + languageCode.toString().toLower())) {
        delete translator;
        return false;
    }
    QCoreApplication::installTranslator(translator);
    installed = translator;
    return true;
}

} // namespace lumack::ui
