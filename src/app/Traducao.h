#pragma once
// Making the main window speak one language: the message table filled from a language file and
// the window's captions set from it; and the start-up discovery that fills the language box and
// applies the language chosen last time.

#include "core/MessageTable.h"

#include <QString>

namespace concordix {

class JanelaConcordix;

// Fills the message table from `languageFile`, publishes it and sets the captions, header texts,
// tray-menu entries and the logo's hint of the main window from it. The rejected list keeps its
// rows and shows them in the new language; a digest label keeps the digest it showed, behind the
// new Msg::DigestLabel. The window's own caption (the application title) is left alone. Qt's own
// texts (standard buttons, Qt's dialogs) follow the locale the file names, or stay English. A file
// that does not exist gives an empty table, whose reads show the built-in Portuguese texts.
// User-interface thread.
void traduzir(JanelaConcordix& w, const QString& languageFile);

// The same with a table already built (a language switch builds it off the user-interface thread):
// publishes it and sets the captions. User-interface thread.
void traduzir(JanelaConcordix& w, MessageList table);

// Start-up step: lists the language files of the program's language folder, records them in
// config.ini, fills the language box `idiomas`, applies the chosen language and selects it. The
// selection made here starts no language switch. Without any language file nothing happens: the
// box stays empty and the window keeps its design captions.
// Its config.ini writes go through the window's settings (JanelaConcordix::saveSettings).
void carregar_idiomas(JanelaConcordix& w);
// The same with the language files of `languageFolder`.
void carregar_idiomas(JanelaConcordix& w, const QString& languageFolder);

} // namespace concordix
