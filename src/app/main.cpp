#include "app/Application.h"
#include "app/JanelaConcordix.h"
#include "core/StopSignals.h"

#include <QSocketNotifier>

#include <unistd.h>

int main(int argc, char** argv)
{
    concordix::Application app(argc, argv);
    concordix::JanelaConcordix janela;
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
    return app.run();
}
