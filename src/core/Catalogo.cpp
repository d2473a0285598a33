#include "Catalogo.h"

#include "FileSystem.h"
#include "FolderWalk.h"
#include "Ini.h"

#include <QCoreApplication>

#include <algorithm>

namespace concordix {

namespace {

const QString kDefaultFile = QStringLiteral("portugues.ini");

QString withSlash(QString folder)
{
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return folder;
}

QString fileNameOf(const QString& path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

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
    return exe + QStringLiteral("../share/concordix/Idiomas/");
}

QString languageFolder()
{
    return languageFolder(QCoreApplication::applicationDirPath());
}

QString languageFilePath(const QString& folder, const QString& fileName)
{
    if (fileName.isEmpty() || fileName.contains(QLatin1Char('/')))
        return QString();
    return withSlash(folder) + fileName;
}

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
    return a < b;
}

Catalogo Catalogo::discover(const QString& folder, IniBatch& settings)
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
    if (files.isEmpty())
        return result;
    result.found = true;

    QString defaultName;
    for (const QString& path : files) {
        const QString fileName = fileNameOf(path);
        const QString name = RegIni::ReadString(path, info, idioma, QString());
        if (fileName == kDefaultFile)
            defaultName = name;
        if (!isUsableDisplayName(name))
            continue;
        result.items.append(name);
        settings.writeString(QStringLiteral("idiomas_instalados"), name, fileName);
    }
    if (result.items.isEmpty())
        result.items.append(QString());
    std::stable_sort(result.items.begin(), result.items.end(), displayNameLess);

    QString chosen = languageFilePath(folder, settings.readString(opcao, idiomaArquivo, QString()));
    if (chosen.isEmpty()) {
        settings.writeString(opcao, idiomaArquivo, kDefaultFile);
        settings.writeString(opcao, nomeIdioma, defaultName);
        chosen = languageFilePath(folder, kDefaultFile);
    }
    result.languageFile = chosen;

    const QString current = settings.readString(opcao, nomeIdioma, QString());
    result.selected = int(result.items.indexOf(current));
    return result;
}

Catalogo Catalogo::discover(const QString& folder, const QString& configFile)
{
    IniBatch settings(configFile);
    Catalogo result = discover(folder, settings);
    settings.commit();
    return result;
}

} // namespace concordix
