#pragma once
// Our error report: an error that escaped a handler is shown to the user in a dialog with its
// text, and the program goes on.

#include <QString>

namespace concordix {

// Shows the report modally. While one report is open, further ones go to standard error instead,
// so an error repeated on every event cannot stack up dialogs.
void showErrorReport(const QString& text);

// The report text for an exception caught by `catch (...)`: its what() when it is a
// std::exception, else a generic text.
QString describeCurrentException();

} // namespace concordix
