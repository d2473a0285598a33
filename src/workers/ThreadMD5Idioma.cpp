#include "workers/ThreadMD5Idioma.h"

#include "core/Catalogo.h"
#include "core/Ini.h"
#include "core/MessageTable.h"
#include "core/QtTranslation.h"
#include "workers/ErrorReportTexts.h"
#include "workers/OnUiThread.h"
#include "workers/WindowRoles.h"

#include <cstdio>

namespace concordix {

namespace {

// A text of the language file; an empty path names no file (and must not become "./.INI").
QString readLanguage(const QString& file, const char* section, const char* key)
{
    if (file.isEmpty())
        return QString();
    return RegIni::ReadString(file, QString::fromLatin1(section), QString::fromLatin1(key),
                              QString());
}

} // namespace

ThreadMD5Idioma::ThreadMD5Idioma(LanguageRoles w)
    : janela(w)
{
    setObjectName(QStringLiteral("ThreadMD5Idioma"));
}

QString ThreadMD5Idioma::noticeText(const QString& autor, const QString& email)
{
    // One pass over the pattern, so a "%1" inside a name stays as it is.
    return QStringLiteral("%1: %2\n%3: %4\n\n%5 %6")
        .arg(lerid(Msg::TranslatorLabel), autor, lerid(Msg::EmailLabel), email,
             lerid(Msg::ContactPrompt), QStringLiteral(CONCORDIX_CONTACT_EMAIL));
}

void ThreadMD5Idioma::run()
{
    try {
        trocar();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Concordix: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "Concordix: unexpected error in ThreadMD5Idioma\n");
    }
}

void ThreadMD5Idioma::trocar()
{
    // The wait dialog's title comes from the new file: the table in force is still the old one.
    const bool opened = onUiThread([&] {
        janela.tray.leaveStayOnTop();
        janela.wait.openWait(readLanguage(idioma, "mensagem", "msgtrocaidioma"));
        autor = readLanguage(idioma, "info", "tradutor");
        email = readLanguage(idioma, "info", "email");
    });
    if (!opened)
        return;

    // Read and built here; readers on any thread see either the old table or the new one whole.
    const MessageList table = MessageTable::load(idioma);
    const ErrorReportTexts reportTexts = ErrorReportTexts::load(idioma);
    const QLocale locale = languageLocale(idioma);
    if (!onUiThread([&] {
            // Qt's buttons switch with the messages: the notice below already has the new ones.
            useQtTranslation(locale);
            janela.language.applyLanguage(table, locale);
            setErrorReportTexts(reportTexts);
        }))
        return;

    if (!onUiThread([&] { janela.wait.closeWait(); }))
        return;

    const bool recorded = onUiThread([&] {
        IniBatch& settings = janela.language.settings();
        const QString name = janela.language.chosenLanguageName();
        QString file = settings.readString(QStringLiteral("idiomas_instalados"), name, QString());
        // Only a plain file name inside the language folder is kept; anything else reads as absent.
        if (languageFilePath(languageFolder(), file).isEmpty())
            file.clear();
        settings.writeString(QStringLiteral("opcao"), QStringLiteral("idioma_arquivo"), file);
        settings.writeString(QStringLiteral("opcao"), QStringLiteral("nome_idioma"), name);
        // One rewrite for both keys. A failure is reported by the window; the new language stays
        // applied and the choice is kept in memory for the next write.
        janela.language.saveSettings();
    });
    if (!recorded)
        return;

    if (!onUiThread([&] {
            janela.wait.showBox({.kind = BoxRequest::Kind::Information,
                                 .owner = BoxRequest::Owner::AboveAll,
                                 .text = noticeText(autor, email),
                                 .objectName = QStringLiteral("aviso_idioma")});
        }))
        return;

    onUiThread([&] { janela.tray.applyStayOnTop(); });
}

void iniciar_troca_idioma(LanguageRoles janela, const QString& idioma)
{
    auto* worker = new ThreadMD5Idioma(janela);
    worker->idioma = idioma;
    startWorker(worker);
}

} // namespace concordix
