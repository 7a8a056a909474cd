#pragma once

#include <QString>
#include <QStringView>

namespace lumack::ui {

/// Makes `languageCode` ("ko", "en", as given by shell::currentLanguageCode) the language of the
/// interface's fixed texts, replacing the table installed before. Widgets already shown receive a
/// language-change event and retranslate. Without a table for the language (or with an empty
/// code) the keys themselves, which are Korean, are shown; returns whether a table was installed.
/// Main thread, after the application object exists.
bool installTranslations(QStringView languageCode);

/// The language of the fixed texts as shown: the code of the table `installTranslations` installed
/// last ("ko", "en"), or "ko" without one, since the keys are Korean. Texts assembled from fixed
/// parts and numbers (the status line) format their numbers for this language. Main thread.
QString interfaceLanguageCode();

} // namespace lumack::ui
