#pragma once
// The installed languages as the start-up discovery sees them: which language files lie in the
// language folder, what the language box lists, which file is applied and which item is selected.
// Reads the language files and reads and writes config.ini; shows nothing.

#include <QLocale>
#include <QString>
#include <QStringList>

namespace concordix {

class IniBatch;

// The folder of the language files: "Idiomas/" beside the executable when that folder exists
// (build tree, portable copy), else the installed "../share/concordix/Idiomas/" relative to it.
// Always ends in "/".
QString languageFolder(const QString& executableFolder);
// The same for this program (QCoreApplication::applicationDirPath()).
QString languageFolder();

// The full path of the language file `fileName` inside `folder`, or an empty text when the name is
// not a plain file name: a name taken from config.ini must never reach outside the folder.
QString languageFilePath(const QString& folder, const QString& fileName);

// True when `name` can be offered in the language box and stored as a key of
// [idiomas_instalados]: not empty, no "=", and not read back as a section line or a comment.
bool isUsableDisplayName(const QString& name);

// The order of the language box: ignoring case and accents, plain code order breaking ties, so
// the order is the same under every locale.
bool displayNameLess(const QString& a, const QString& b);

// The language the user's messages are asked in: LC_ALL, else LC_MESSAGES, else LANG, with the
// code set and modifier left out; the C locale when none is set (or for "C" and "POSIX").
QLocale userLanguageLocale();

struct Catalogo
{
    bool found = false;   // at least one language file lies in the folder
    QStringList items;    // the language box's items, sorted; one empty item when no file has a name
    QString languageFile; // full path of the file to apply (it need not exist)
    int selected = -1;    // index into `items` of the language in force, -1 for none

    // The discovery of a start: lists the "*.ini" files directly in `folder`, records every
    // display name in [idiomas_instalados] of `configFile`, and says which file to apply and
    // which item to select. When no usable file name is recorded (a first start), it records
    // idioma_arquivo and its nome_idioma: the file whose [info] locale matches `userLocale`
    // (language and territory, else the language), else "portugues.ini". A recorded choice holds
    // whatever the user's locale. When the folder holds no language
    // file nothing is written and `found` is false.
    // Every write of the discovery goes into `settings` (reads see them) and nothing is written
    // to disk here: the caller commits once, with the other writes of its start.
    static Catalogo discover(const QString& folder, IniBatch& settings,
                             const QLocale& userLocale = userLanguageLocale());
    // The same, committed as one rewrite of `configFile`. Throws IniWriteError when it cannot
    // be written.
    static Catalogo discover(const QString& folder, const QString& configFile,
                             const QLocale& userLocale = userLanguageLocale());
};

} // namespace concordix
