#pragma once
// The worker of a language switch: behind the wait dialog it applies the chosen language file,
// records the choice in config.ini and names the new language's translator in a notice.

#include <QString>
#include <QThread>

namespace concordix {

class LanguageHost;
class WaitPresenter;
class WindowTray;

// What a language switch shows on and changes: the wait dialog and the notice, the window's
// style, the language and the settings.
struct LanguageRoles
{
    WaitPresenter& wait;
    WindowTray& tray;
    LanguageHost& language;
};

class ThreadMD5Idioma : public QThread
{
    Q_OBJECT
public:
    explicit ThreadMD5Idioma(LanguageRoles janela);

    // Full path of the language file to switch to; set before the thread starts. An empty path
    // names no file: the switch then runs on with empty texts and an empty message table.
    QString idioma;

    // The notice after a switch, in the language now in force: translator, e-mail, and the
    // contact address of the maker.
    static QString noticeText(const QString& autor, const QString& email);

protected:
    void run() override;

private:
    void trocar();

    LanguageRoles janela;
    // Written by the opening step on the user-interface thread, read afterwards.
    QString autor;
    QString email;
};

// Starts a ThreadMD5Idioma for `idioma` (a full path, or empty) and returns at once.
void iniciar_troca_idioma(LanguageRoles janela, const QString& idioma);

} // namespace concordix
