#include "app/Application.h"
#include "app/JanelaConcordix.h"
#include "app/SingleInstance.h"
#include "core/FolderListing.h"
#include "core/PathCodec.h"
#include "core/StopSignals.h"

#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>
#include <cstring>

#include <unistd.h>

namespace {

const char kUsage[] =
    "Usage: concordix [--] [SOURCE [DESTINATION]]\n"
    "Opens the Concordix window. Two files fill the single-file page and both are digested;\n"
    "two folders fill the folder page (the verification starts when you press Verify); one\n"
    "path fills the source. A file manager passes its selection the same way. While Concordix\n"
    "runs, a second start hands its paths to the running window and ends.\n";

} // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
    }
    concordix::Application app(argc, argv);
    // Qt has taken its own options (-platform, -display...) out of argv by now.
    for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        if (argv[i][0] == '-' && argv[i][1] != '\0') {
            std::fprintf(stderr, "concordix: unknown option %s\n%s", argv[i], kUsage);
            return 2;
        }
    }
    QList<QByteArray> arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QByteArray(argv[i]));
    const QStringList paths = concordix::pathsFromArguments(
        arguments, concordix::pathToNative(concordix::workingFolder()));
    // A program already running for these settings takes the paths and shows its window.
    concordix::SingleInstance instance(concordix::SingleInstance::serverName());
    if (instance.heldElsewhere()) {
        if (concordix::SingleInstance::handOver(concordix::SingleInstance::serverName(), paths))
            return 0;
        instance.takeOver();
    }
    concordix::JanelaConcordix janela;
    instance.serve(janela);
    // SIGINT, SIGTERM and SIGHUP leave the way the close box does: a copy in hand is abandoned
    // with its temporary removed, and the workers are given their moment to end.
    if (const int stopFd = concordix::catchStopSignals(); stopFd >= 0) {
        auto* stopSignals = new QSocketNotifier(stopFd, QSocketNotifier::Read, &janela);
        QObject::connect(stopSignals, &QSocketNotifier::activated, &janela, [stopFd, stopSignals, &janela] {
            char byte = 0;
            (void)!::read(stopFd, &byte, 1);
            stopSignals->setEnabled(false);
            janela.close();
        });
    }
    janela.show();
    // Once the window is up, so a message about the paths has a window to stand over.
    if (!paths.isEmpty())
        QTimer::singleShot(0, &janela, [&janela, paths] { janela.openPaths(paths); });
    return app.run();
}
