#include "ui/Translations.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTranslator>

namespace lumack::ui {
namespace {

// One table at a time, a child of the application so it lives exactly as long. Main thread.
QPointer<QTranslator> installedTable;
QString installedLanguage;

} // namespace

bool installTranslations(QStringView languageCode)
{
    if (installedTable) {
        QCoreApplication::removeTranslator(installedTable);
        delete installedTable;
    }
    installedLanguage.clear();
    if (languageCode.isEmpty())
        return false;
    const QString code = languageCode.toString().toLower();
    auto *translator = new QTranslator(QCoreApplication::instance());
    if (!translator->load(QStringLiteral(":/i18n/lumack_") + code)) {
        delete translator;
        return false;
    }
    QCoreApplication::installTranslator(translator);
    installedTable = translator;
    installedLanguage = code;
    return true;
}

QString interfaceLanguageCode()
{
    return installedTable ? installedLanguage : QStringLiteral("ko");
}

} // namespace lumack::ui
