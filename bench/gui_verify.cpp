// One folder verification through the real main window, timed from the press of the verify button
// to the moment the summary (or the warning that ends the run) is on screen, with a probe on the
// user-interface thread: a precise 5 ms timer whose longest late tick is the longest time the
// thread could not serve events (drawing, input) during the run. On a loaded machine that gap
// also holds the time the thread merely waited for a processor, so the probe reads the thread's
// own processor time too: the most it used between two ticks is the longest stretch of work the
// program itself put on the thread.
//
//   gui_verify SOURCE DEST
//
// Prints one line of key=value pairs. Built and run by bench/gui_verify.sh; not a test.

#include "app/Application.h"
#include "app/JanelaConcordix.h"
#include "workers/ListaArquivos.h"
#include "core/PathCodec.h"
#include "dialogs/FormPasta.h"
#include "workers/ThreadMD5Multiplo.h"

#include <QCheckBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>

#include <cstdio>
#include <ctime>

using namespace concordix;

namespace {
double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: gui_verify SOURCE DEST\n");
        return 2;
    }
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    Application app(argc, argv);
    const QString source = pathFromNative(argv[1]);
    const QString destination = pathFromNative(argv[2]);

    JanelaConcordix janela;
    janela.show();
    putFolderInEdit(janela.findChild<QLineEdit*>(QStringLiteral("pasta_origem")), source);
    putFolderInEdit(janela.findChild<QLineEdit*>(QStringLiteral("pasta_destino")), destination);
    janela.findChild<QCheckBox*>(QStringLiteral("rz_subdiretorios"))->setChecked(true);
    auto* verify = janela.findChild<QToolButton*>(QStringLiteral("bt_verificar02"));

    QElapsedTimer clock;
    qint64 endedMs = -1;
    QString outcome;

    constexpr int kProbeMs = 5;
    qint64 lastTick = -1;
    qint64 worstLateMs = 0;
    qint64 worstAtMs = 0; // when the longest block ended, from the press of the button
    double lastCpu = -1;
    double worstBusyMs = 0;
    qint64 ticks = 0;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(kProbeMs);
    QObject::connect(&probe, &QTimer::timeout, &app, [&] {
        const qint64 now = clock.elapsed();
        if (lastTick >= 0 && now - lastTick - kProbeMs > worstLateMs) {
            worstLateMs = now - lastTick - kProbeMs;
            worstAtMs = now;
        }
        lastTick = now;
        const double cpu = threadCpuMs();
        if (lastCpu >= 0)
            worstBusyMs = std::max(worstBusyMs, cpu - lastCpu);
        lastCpu = cpu;
        ++ticks;
    });

    // The summary, or a warning, ends the timed part; it is closed at once.
    QTimer watcher;
    watcher.setInterval(2);
    QObject::connect(&watcher, &QTimer::timeout, &app, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible())
            return;
        if (endedMs < 0) {
            endedMs = clock.elapsed();
            probe.stop();
        }
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            outcome = QStringLiteral("message:") + box->text();
            box->button(QMessageBox::Ok)->click();
        } else if (modal->objectName() == QLatin1String("form_final")) {
            QStringList counts;
            for (const char* name : {"r04", "r06", "r01", "r02", "r03"})
                counts.append(modal->findChild<QLabel*>(QLatin1String(name))->text());
            outcome = QStringLiteral("total,equal,differing,unreadable,missing=")
                + counts.join(QLatin1Char(','));
            static_cast<QDialog*>(modal)->accept();
        }
    });

    QTimer::singleShot(500, &app, [&] {
        watcher.start();
        clock.start();
        probe.start();
        verify->click();
    });
    QTimer done;
    done.setInterval(20);
    QObject::connect(&done, &QTimer::timeout, &app, [&] {
        if (endedMs >= 0 && !ThreadMD5Multiplo::runUnderWay())
            app.quit();
    });
    done.start();
    app.exec();

    const ListaArquivos* lista = janela.rejectedList();
    std::printf("run_ms=%lld worst_ui_block_ms=%lld worst_at_ms=%lld worst_ui_busy_ms=%.1f "
                "probe_ticks=%lld rows=%d %s\n",
                static_cast<long long>(endedMs), static_cast<long long>(worstLateMs),
                static_cast<long long>(worstAtMs), worstBusyMs,
                static_cast<long long>(ticks), lista ? lista->rowCount() : -1,
                outcome.toLocal8Bit().constData());
    return endedMs >= 0 ? 0 : 1;
}
