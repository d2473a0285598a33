#pragma once
// Qt's own texts (the standard buttons of message boxes, the texts of Qt's dialogs) in the
// language in force. A language file names its locale in [info] "locale"; Qt's translations
// installed with Qt (qtbase_*.qm) for that locale are used, and Qt's English without one.

#include <QLocale>
#include <QString>

namespace concordix {

// The locale that `languageFile` names in [info] "locale" (for example "pt_BR"), or the C locale
// when the key is absent or is not the name of a known language. The value is only ever taken
// as a locale name, never as part of a path.
QLocale languageLocale(const QString& languageFile);

// Replaces Qt's texts in force with those for `locale`: the translation that matches it best
// (pt_BR, else pt), from Qt's translations folder. The C locale, or a language without an
// installed translation, gives Qt's English. Returns true when a translation is now in force.
// Widgets made afterwards show the new texts. User-interface thread.
bool useQtTranslation(const QLocale& locale);

// The file of the translation in force, or an empty text for Qt's English.
QString qtTranslationFile();

} // namespace concordix
