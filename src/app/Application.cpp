/*
 * Sets up the program's identity and font, and puts a catch-all around event delivery. Once the
 * event loop ends, run() closes the hand-over from workers first and only then waits for them, for
 * at most 1500 ms.
 */
#include "app/Application.h"

#include "dialogs/Resources.h"
#include "dialogs/ErrorReport.h"
#include "workers/OnUiThread.h"

#include <QFont>
#include <QIcon>

#include <chrono>
#include <cstdio>
#include <unistd.h>

namespace concordix {

namespace {
// What a worker gets to finish its current step once the event loop has ended.
constexpr std::chrono::milliseconds kWorkerGrace{1500};
}

Application::Application(int& argc, char** argv)
    : QApplication(argc, argv)
{
    initResources();
    setApplicationName(QStringLiteral("Concordix"));
    setApplicationVersion(QStringLiteral(CONCORDIX_VERSION));
    setOrganizationName(QStringLiteral("Tremoni"));
    setWindowIcon(QIcon(QStringLiteral(":/imagens/concordix.svg")));
    useProgramFont();
}

bool Application::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        showErrorReport(describeCurrentException());
        return true;
    }
}

int Application::run()
{
    const int code = exec();
    closeUiHandOver();
    if (!waitForWorkers(kWorkerGrace)) {
        // _exit skips destructors and the flushing of stdio, so buffered output is written out
        // first.
        std::fflush(nullptr);
        _exit(code);
    }
    return code;
}

} // namespace concordix
