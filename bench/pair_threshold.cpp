// Where comparing pairs by their bytes starts to pay over digesting them (bench/pair_threshold.sh).
// For each file size, one tree of that many bytes in all per side is verified warm, every pair by
// digests and then every pair by its bytes, and the wall and processor times of each are printed.
//
//   bench_pair_threshold FOLDER TOTAL_MIB RUNS SIZE_KIB...
//
// COLD=1 (root): the page cache is dropped before each run and the copy read from the device, as
// a verification right after a copy reads it; else every run is warm and the copy read through
// the cache (the processor's cost alone).
#include "core/FolderVerifier.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <limits>

using namespace concordix;

namespace {

double seconds(const timeval& t)
{
    return double(t.tv_sec) + double(t.tv_usec) / 1e6;
}

double processorSeconds()
{
    rusage u {};
    ::getrusage(RUSAGE_SELF, &u);
    return seconds(u.ru_utime) + seconds(u.ru_stime);
}

bool makeTree(const QString& folder, qint64 sizeKib, qint64 totalMib)
{
    const QString done = folder + QStringLiteral("/.done");
    if (QFile::exists(done))
        return true;
    QDir(folder).removeRecursively();
    const qint64 files = std::max<qint64>(2, (totalMib << 10) / sizeKib);
    QByteArray data(sizeKib << 10, Qt::Uninitialized);
    for (const char* side : {"src", "dst"}) {
        if (!QDir().mkpath(folder + QLatin1Char('/') + QLatin1String(side)))
            return false;
    }
    for (qint64 i = 0; i < files; ++i) {
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(data.data()), data.size() / 4);
        for (const char* side : {"src", "dst"}) {
            QFile f(folder + QLatin1Char('/') + QLatin1String(side) + QStringLiteral("/f%1").arg(i, 6, 10, QLatin1Char('0')));
            if (!f.open(QIODevice::WriteOnly) || f.write(data) != data.size())
                return false;
        }
    }
    QFile mark(done);
    return mark.open(QIODevice::WriteOnly);
}

struct Timing
{
    double wall = 0;
    double processor = 0;
};

bool cold()
{
    return qEnvironmentVariableIntValue("COLD") == 1;
}

void dropCaches()
{
    ::sync();
    QFile drop(QStringLiteral("/proc/sys/vm/drop_caches"));
    if (!drop.open(QIODevice::WriteOnly) || drop.write("3\n") != 2)
        std::fprintf(stderr, "cannot drop the page cache (root?)\n");
}

Timing verifyOnce(const QString& folder, std::uint64_t pairBytes)
{
    if (cold())
        dropCaches();
    VerifyOptions options;
    options.sourceFolder = folder + QStringLiteral("/src");
    options.destinationFolder = folder + QStringLiteral("/dst");
    options.pairBytes = pairBytes;
    options.copyRead = cold() ? ReadMode::FromDevice : ReadMode::Cached;
    VerifyObserver quiet;
    FolderVerifier verifier(options);
    const double cpu = processorSeconds();
    const auto start = std::chrono::steady_clock::now();
    verifier.run(quiet);
    Timing t;
    t.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    t.processor = processorSeconds() - cpu;
    return t;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 5) {
        std::fprintf(stderr, "usage: %s FOLDER TOTAL_MIB RUNS SIZE_KIB...\n", argv[0]);
        return 2;
    }
    const QString base = args[1];
    const qint64 totalMib = args[2].toLongLong();
    const int runs = args[3].toInt();
    std::printf("size_KiB\tfiles\tdigests_wall_s\tdigests_cpu_s\tbytes_wall_s\tbytes_cpu_s\n");
    for (int a = 4; a < args.size(); ++a) {
        const qint64 sizeKib = args[a].toLongLong();
        const QString folder = base + QStringLiteral("/s%1").arg(sizeKib);
        if (!makeTree(folder, sizeKib, totalMib)) {
            std::fprintf(stderr, "cannot make %s\n", qPrintable(folder));
            return 1;
        }
        verifyOnce(folder, 0); // warms the cache
        Timing digests, bytes;
        for (int r = 0; r < runs; ++r) {
            const Timing d = verifyOnce(folder, std::numeric_limits<std::uint64_t>::max());
            const Timing b = verifyOnce(folder, 0);
            digests.wall += d.wall / runs;
            digests.processor += d.processor / runs;
            bytes.wall += b.wall / runs;
            bytes.processor += b.processor / runs;
        }
        std::printf("%lld\t%lld\t%.3f\t%.3f\t%.3f\t%.3f\n", static_cast<long long>(sizeKib),
                    static_cast<long long>(std::max<qint64>(2, (totalMib << 10) / sizeKib)), digests.wall,
                    digests.processor, bytes.wall, bytes.processor);
        std::fflush(stdout);
    }
    return 0;
}
