#pragma once
// The texts of the error report (dialogs/ErrorReport.h) in the language applied, from section
// "Exception Log" of the language file; read by the language switch off the user-interface
// thread, so they live here beside the workers. Also the report text of a caught exception.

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

// The report text for an exception caught by `catch (...)`: its what() when it is a
// std::exception, else a generic text.
QString describeCurrentException();

} // namespace concordix
