#pragma once
// Our error report: an error that escaped a handler is shown to the user in a dialog with its
// text, and the program goes on. The dialog speaks the language applied: its texts come from
// section "Exception Log" of the language file.

#include "workers/ErrorReportTexts.h"

#include <QString>

namespace concordix {

// Shows the report modally. While one report is open, further ones go to standard error instead,
// so an error repeated on every event cannot stack up dialogs.
void showErrorReport(const QString& text);

} // namespace concordix
