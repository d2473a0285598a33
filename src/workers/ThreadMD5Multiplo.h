#pragma once
// The worker of a folder verification. Its run is the fixed sequence of the folder tab: the exit
// entry disabled, the progress dialog, the listing, the rows, the stop question, and then the
// warning of a stopped or empty run or the result summary, with the window style restored. The
// comparison itself is the core's FolderVerifier; this class adds only the hand-overs to the
// user-interface thread.
//
// Two modes: normal (every file under the source folder) and re-check (only the files of the
// rejected rows whose digests differed), chosen by the host's `teste_md5` when the run starts.

#include "core/FolderVerifier.h"

#include <QString>
#include <QThread>

#include <memory>

namespace concordix {

class RunHost;

class ThreadMD5Multiplo : public QThread
{
    Q_OBJECT
public:
    explicit ThreadMD5Multiplo(RunHost& janela);
    ~ThreadMD5Multiplo() override;

    // iniciar_verificacao_multipla: clears `parar` and starts a worker, unless a run is already
    // under way, in which case it does nothing and returns false. Callable from any thread.
    static bool iniciar(RunHost& janela);
    // True from iniciar() until the run's last step has been handed over.
    static bool runUnderWay();

    // Sets the digest hooks of every later run (empty ones restore the default). For
    // measurements and tests that need to pace a run.
    static void setDigestHooks(DigestHooks hooks);

protected:
    void run() override;

private:
    class Observer;
    struct Feed;

    void verify();

    RunHost& janela;
    qint64 a = 0;     // index of the file in hand
    qint64 total = 0; // files to compare, fixed once listed
};

} // namespace concordix
