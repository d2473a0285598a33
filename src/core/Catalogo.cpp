/*
 * Finds the language files in a folder, collects the display names they carry and settles which
 * language is in use. Catalogo::discover lists the files, takes the stored choice or, without one,
 * a file matching the user's locale, and records names and choice in the settings. The locale is
 * passed in, and userLanguageLocale derives one from the environment. The order inside discover
 * matters: a first choice is stored before the current name is read, and the list is sorted before
 * that name is looked up.
 */
#include "Catalogo.h"

#include "FileSystem.h"
#include "FolderWalk.h"
#include "Ini.h"

#include <QCoreApplication>
#include <QLocale>

#include <algorithm>

namespace concordix {

namespace {

// The first choice when no language is stored and no file matches the user's locale.
const QString kDefaultFile = QStringLiteral("portugues.ini");

QString withSlash(QString folder)
{
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return folder;
}

QString fileNameOf(const QString& path)
{
    // Without a slash lastIndexOf gives -1, so mid(0) returns the whole path.
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// Decomposing splits an accented letter into its base and a combining mark, which the loop drops:
// "Português" sorts as "portugues", and "Éire" beside "eire" instead of after z.
QString sortKey(const QString& name)
{
    const QString decomposed = name.normalized(QString::NormalizationForm_D);
    QString key;
    key.reserve(decomposed.size());
    for (const QChar c : decomposed) {
        if (c.category() != QChar::Mark_NonSpacing)
            key += c;
    }
    return key.toCaseFolded();
}

} // namespace

QString languageFolder(const QString& executableFolder)
{
    const QString exe = withSlash(executableFolder);
    const QString beside = exe + QStringLiteral("Idiomas/");
    if (isFolder(beside))
        return beside;
    // Used without checking that it exists: for "/usr/bin" it is
    // "/usr/bin/../share/concordix/Idiomas/". A missing folder shows later, as a catalogue with no
    // files.
    return exe + QStringLiteral("../share/concordix/Idiomas/");
}

QString languageFolder()
{
    return languageFolder(QCoreApplication::applicationDirPath());
}

// An empty name or one with a slash gives an empty path, which discover treats as no language
// stored.
QString languageFilePath(const QString& folder, const QString& fileName)
{
    if (fileName.isEmpty() || fileName.contains(QLatin1Char('/')))
        return QString();
    return withSlash(folder) + fileName;
}

// The name becomes a key in the settings file, where "=" would end the key early and a leading "["
// or ";" would make the line a section or a comment.
bool isUsableDisplayName(const QString& name)
{
    return !name.isEmpty() && !name.contains(QLatin1Char('='))
        && !name.startsWith(QLatin1Char('[')) && !name.startsWith(QLatin1Char(';'));
}

bool displayNameLess(const QString& a, const QString& b)
{
    const int c = sortKey(a).compare(sortKey(b));
    if (c != 0)
        return c < 0;
    // Names that differ just in accents or case have equal keys; comparing the names themselves
    // gives them a fixed order.
    return a < b;
}

namespace {

// The language file whose [info] locale is the user's locale: language and territory first
// ("pt_BR" for a Brazilian desktop, not "pt_PT"), then the language alone; among several of one
// rank the first in file-name order. Empty when none matches.
QString fileForLocale(const QStringList& files, const QLocale& userLocale)
{
    const QString info = QStringLiteral("info");
    const QString key = QStringLiteral("locale");
    if (userLocale.language() == QLocale::C)
        return QString();
    // For "pt_BR" the language part is "pt".
    const QString full = userLocale.name();
    const QString language = full.section(QLatin1Char('_'), 0, 0);
    QString byLanguage;
    for (const QString& path : files) {
        const QLocale fileLocale(RegIni::ReadString(path, info, key, QString()).trimmed());
        // A locale that QLocale does not know turns into the C locale, so such a file is passed
        // over.
        if (fileLocale.language() == QLocale::C)
            continue;
        const QString name = fileLocale.name();
        // A full match ends the search, while a match by language is just remembered. For a
        // "pt_BR" user, a "pt_PT" file met first still loses to a later "pt_BR" one.
        if (name == full)
            return fileNameOf(path);
        if (byLanguage.isEmpty() && name.section(QLatin1Char('_'), 0, 0) == language)
            byLanguage = fileNameOf(path);
    }
    return byLanguage;
}

} // namespace

QLocale userLanguageLocale()
{
    // The locale categories' own order of precedence for the language of messages.
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        QString name = QString::fromLocal8Bit(qgetenv(variable));
        // An empty variable counts as unset. The first one with a value decides, even if QLocale
        // does not know its language.
        if (name.isEmpty())
            continue;
        // "es_ES.UTF-8@euro": the code set and the modifier say nothing of the language.
        name = name.section(QLatin1Char('@'), 0, 0).section(QLatin1Char('.'), 0, 0);
        return QLocale(name);
    }
    // With none of them set, the C locale makes fileForLocale answer with no file.
    return QLocale::c();
}

Catalogo Catalogo::discover(const QString& folder, IniBatch& settings, const QLocale& userLocale)
{
    const QString info = QStringLiteral("info");
    const QString idioma = QStringLiteral("idioma");
    const QString opcao = QStringLiteral("opcao");
    const QString idiomaArquivo = QStringLiteral("idioma_arquivo");
    const QString nomeIdioma = QStringLiteral("nome_idioma");

    Catalogo result;
    QStringList files;
    listar_arquivos(folder, QStringLiteral("*.ini"), false, files);
    // A FIFO, socket or device named "*.ini" would block the reader; only files are languages.
    files.erase(std::remove_if(files.begin(), files.end(),
                               [](const QString& path) { return !isRegularFile(path); }),
                files.end());
    // Leaves before any setting is written, with found still as it was created.
    if (files.isEmpty())
        return result;
    result.found = true;

    QString chosen = languageFilePath(folder, settings.readString(opcao, idiomaArquivo, QString()));
    // No language stored yet: the one of the user's desktop, when a file speaks it.
    QString firstFile = kDefaultFile;
    // The locale counts just for the first choice; a stored language is kept even if the desktop's
    // changes.
    if (chosen.isEmpty()) {
        if (const QString matching = fileForLocale(files, userLocale); !matching.isEmpty())
            firstFile = matching;
    }

    QString defaultName;
    for (const QString& path : files) {
        const QString fileName = fileNameOf(path);
        const QString name = RegIni::ReadString(path, info, idioma, QString());
        // Taken before the test below, so the first choice keeps its name even when that name is
        // not fit for the list.
        if (fileName == firstFile)
            defaultName = name;
        if (!isUsableDisplayName(name))
            continue;
        result.items.append(name);
        settings.writeString(QStringLiteral("idiomas_instalados"), name, fileName);
    }
    // Keeps the list from being empty when files exist but none has a usable name.
    if (result.items.isEmpty())
        result.items.append(QString());
    std::stable_sort(result.items.begin(), result.items.end(), displayNameLess);

    if (chosen.isEmpty()) {
        settings.writeString(opcao, idiomaArquivo, firstFile);
        settings.writeString(opcao, nomeIdioma, defaultName);
        chosen = languageFilePath(folder, firstFile);
    }
    result.languageFile = chosen;

    // Looked up after the sort, because selected is a position in the sorted list. It is -1 when
    // no item has the stored name.
    const QString current = settings.readString(opcao, nomeIdioma, QString());
    result.selected = int(result.items.indexOf(current));
    return result;
}

Catalogo Catalogo::discover(const QString& folder, const QString& configFile,
                            const QLocale& userLocale)
{
    // For a caller without a batch of its own: discover's writes gather in this one and are
    // committed together after it returns.
    IniBatch settings(configFile);
    Catalogo result = discover(folder, settings, userLocale);
    settings.commit();
    return result;
}

} // namespace concordix
