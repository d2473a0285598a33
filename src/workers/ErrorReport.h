#pragma once
// Our error report: an error that escaped a handler is shown to the user in a dialog with its
// text, and the program goes on. The dialog speaks the language applied: its texts come from
// section "Exception Log" of the language file.

#include <QString>

namespace concordix {

struct ErrorReportTexts
{
    QString header;  // the first line: what happened, and that the program goes on
    QString details; // put before the error's own text
    QString copy;    // the button that copies the error's text to the clipboard
    QString close;

    // The texts of `languageFile`'s section "Exception Log" (keys cabecalho, detalhes, copiar,
    // fechar); a key that is absent or empty keeps the built-in text.
    static ErrorReportTexts load(const QString& languageFile);
};

// The texts the next reports use (user-interface thread only).
void setErrorReportTexts(const ErrorReportTexts& texts);
ErrorReportTexts errorReportTexts();

// Shows the report modally. While one report is open, further ones go to standard error instead,
// so an error repeated on every event cannot stack up dialogs.
void showErrorReport(const QString& text);

// The report text for an exception caught by `catch (...)`: its what() when it is a
// std::exception, else a generic text.
QString describeCurrentException();

} // namespace concordix
