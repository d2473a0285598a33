#pragma once
// The application object: program identity, the look shared by every window, the error report
// for exceptions that escape a handler, and an orderly way out while workers still run.

#include <QApplication>

namespace concordix {

class Application : public QApplication
{
    Q_OBJECT
public:
    Application(int& argc, char** argv);

    // An exception that escapes an event handler is caught here and shown in the error report;
    // the event counts as handled and the program goes on.
    bool notify(QObject* receiver, QEvent* event) override;

    // Runs the event loop; then abandons every pending hand-over from workers and gives running
    // workers a short, bounded moment to end. Returns the exit code. When a worker is still
    // running after that moment the process ends at once, since objects it uses are about to be
    // destroyed.
    int run();
};

} // namespace concordix
