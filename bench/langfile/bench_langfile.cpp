// Timings of the settings store and the language files, on the core library the program uses.
//
//   bench_langfile read KEYS [REPS]        a language file of KEYS keys in [traducao]: the message
//                                          table's fill, the error report's section, one key
//   bench_langfile write DIR [REPS]        one settings write (read, rewrite, fsync of the file and
//                                          of its folder): what the user-interface thread waits for
//   bench_langfile start FILES DIR [REPS]  the start-up discovery of FILES language files, with the
//                                          catalogue and defaults written to config.ini
//
// Figures are milliseconds of wall clock (median and worst) and of the thread's CPU time (median)
// over REPS runs; the first run is a warm-up and is not counted. On a shared machine the CPU time
// is the steadier figure; a write's wall time includes its waits for the disk (fsync).

#include "core/Catalogo.h"
#include "core/Ini.h"
#include "core/MessageTable.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include <time.h>

using namespace concordix;

namespace {

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

double threadCpuMs()
{
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// Median and worst of `reps` timed runs of `body`, after one untimed run.
void timed(const char* what, int reps, const std::function<void()>& body)
{
    body();
    std::vector<double> ms;
    std::vector<double> cpu;
    for (int i = 0; i < reps; ++i) {
        const double cpu0 = threadCpuMs();
        QElapsedTimer t;
        t.start();
        body();
        ms.push_back(double(t.nsecsElapsed()) / 1e6);
        cpu.push_back(threadCpuMs() - cpu0);
    }
    std::sort(ms.begin(), ms.end());
    std::sort(cpu.begin(), cpu.end());
    std::printf("%-44s wall median %8.2f ms, worst %8.2f ms; CPU median %8.2f ms  (%d runs)\n",
                what, ms[ms.size() / 2], ms.back(), cpu[cpu.size() / 2], reps);
}

QByteArray languageFile(int keys)
{
    QByteArray out("[info]\r\nidioma=Portugu\xC3\xAAs\r\ntradutor=Bench\r\n"
                   "[mensagem]\r\nmsgtrocaidioma=Trocando\r\n[traducao]\r\n");
    out.reserve(keys * 36 + 256);
    for (int i = 0; i < keys; ++i)
        out += "M" + QByteArray::number(i) + "=Mensagem|n\xC3\xBAmero " + QByteArray::number(i) + "\r\n";
    out += "[Exception Log]\r\ncabecalho=Erro\r\nfechar=&Fechar\r\n";
    return out;
}

int readBench(int keys, int reps)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("lingua.ini"));
    const QByteArray bytes = languageFile(keys);
    if (!writeFile(file, bytes))
        return 1;
    std::printf("language file: %d keys in [traducao], %.1f MB\n", keys, bytes.size() / 1e6);
    qsizetype entries = 0;
    timed("message table (MessageTable::load)", reps, [&] {
        entries = MessageTable::load(file)->size();
    });
    if (entries != keys) {
        std::fprintf(stderr, "message table has %lld entries, expected %d\n", qint64(entries), keys);
        return 1;
    }
    timed("error report texts (section Exception Log)", reps, [&] {
        (void)IniSection::read(file, QStringLiteral("Exception Log")).value(u"cabecalho", QString());
    });
    timed("display name (ReadString info/idioma)", reps, [&] {
        (void)RegIni::ReadString(file, QStringLiteral("info"), QStringLiteral("idioma"), QString());
    });
    return 0;
}

int writeBench(const QString& folder, int reps)
{
    QTemporaryDir dir(folder + QStringLiteral("/settings-XXXXXX"));
    const QString file = dir.filePath(QStringLiteral("config.ini"));
    QByteArray config("[idiomas_instalados]\r\nEnglish=english.ini\r\nEspa\xC3\xB1ol=espanol.ini\r\n"
                      "Portugu\xC3\xAAs=portugues.ini\r\n[opcao]\r\nidioma_arquivo=portugues.ini\r\n"
                      "nome_idioma=Portugu\xC3\xAAs\r\nbemvindo=1\r\nminimizar_bandeja=1\r\nform_topo=0\r\n");
    if (!writeFile(file, config))
        return 1;
    std::printf("settings file in %s\n", qPrintable(dir.path()));
    bool on = false;
    timed("one settings write (an option toggled)", reps, [&] {
        on = !on;
        RegIni::WriteBool(file, QStringLiteral("opcao"), QStringLiteral("form_topo"), on);
    });
    return 0;
}

int startBench(int files, const QString& folder, int reps)
{
    QTemporaryDir dir(folder + QStringLiteral("/start-XXXXXX"));
    const QString languages = dir.filePath(QStringLiteral("Idiomas/"));
    QDir().mkpath(languages);
    for (int i = 0; i < files; ++i) {
        const QByteArray name = i == 0 ? QByteArray("portugues") : "lingua" + QByteArray::number(i);
        if (!writeFile(languages + QString::fromLatin1(name) + QStringLiteral(".ini"),
                       "[info]\r\nidioma=L\xC3\xADngua " + QByteArray::number(i)
                           + "\r\n[traducao]\r\nM0=x\r\n"))
            return 1;
    }
    const QString config = dir.filePath(QStringLiteral("config.ini"));
    std::printf("%d language files\n", files);
    timed("first start: discovery, config.ini written", reps, [&] {
        QFile::remove(config);
        (void)Catalogo::discover(languages, config);
    });
    timed("later start: discovery, nothing to write", reps, [&] {
        (void)Catalogo::discover(languages, config);
    });
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString mode = args.value(1);
    if (mode == QLatin1String("read") && args.size() >= 3)
        return readBench(args[2].toInt(), args.value(3, QStringLiteral("5")).toInt());
    if (mode == QLatin1String("write") && args.size() >= 3)
        return writeBench(args[2], args.value(3, QStringLiteral("50")).toInt());
    if (mode == QLatin1String("start") && args.size() >= 4)
        return startBench(args[2].toInt(), args[3], args.value(4, QStringLiteral("5")).toInt());
    std::fprintf(stderr, "usage: bench_langfile read KEYS [REPS] | write DIR [REPS] | start FILES DIR [REPS]\n");
    return 2;
}
