// Timings of the multi-buffer MD5: lane kernels per core, the effect of the number of streams in
// flight, and the file scheduler against digestFile on warm files. Plain timing loops; each
// figure is the best of several repetitions with the median beside it. Time is CPU time (of the
// thread for one thread, of the process for several) unless BENCH_WALL=1: on a machine shared
// with other work, wall time measures the neighbours; CPU time measures the code per core.
//
//   bench_md5multi kernels            MB/s per core by kernel and stream size
//   bench_md5multi scaling            MB/s per core by streams in flight (64 KiB streams)
//   bench_md5multi files DIR          scheduler vs digestFile on files made under DIR
//   bench_md5multi clock              estimated core clock (for cycles per byte)

#include "core/Digest.h"
#include "core/FileSystem.h"
#include "core/Md5Multi.h"
#include "core/Md5MultiKernel.h"
#include "core/PathCodec.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <fcntl.h>
#include <liburing.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

using namespace concordix;
using Clock = std::chrono::steady_clock;

namespace {

// Defaults for the kernels and scaling modes; files, syscalls, uring and matrix each assign their
// own pair before they measure. g_repeats must stay at least 1, because measure() reads the last
// element of its list of rates.
int g_repeats = 7;
double g_seconds = 0.2;
bool g_wall = false;

// Whose CPU time is counted: the calling thread's alone, or the sum over all threads of the
// process. It has no effect once g_wall is set.
enum class Span { Thread, Process };

// Seconds on the chosen clock. The zero point is arbitrary, so only the difference of two readings
// taken with the same span means anything.
double now(Span span)
{
    if (g_wall)
        return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
    // The process clock adds up its threads: two threads that both compute for one second move it
    // by two seconds.
    timespec ts {};
    ::clock_gettime(span == Span::Thread ? CLOCK_THREAD_CPUTIME_ID : CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// The unit is whatever the measured round returns: message bytes for the kernel rates, files for
// the file modes. The callers scale it when they print.
struct Timing
{
    double best = 0;   // units per second, best repetition
    double median = 0;
};

// Runs `round` (which returns the units it did) until `g_seconds` pass, g_repeats times.
Timing measure(const std::function<double()>& round, Span span = Span::Thread)
{
    std::vector<double> rates;
    for (int r = 0; r < g_repeats; ++r) {
        double units = 0;
        const double start = now(span);
        double elapsed = 0;
        // The time is checked after a round, so at least one round runs however small g_seconds
        // is. The last round may overshoot, which is why the rate divides by the time really
        // spent: with 0.5 s asked and rounds of 0.3 s, two rounds run and their units are divided
        // by 0.6.
        do {
            units += round();
            elapsed = now(span) - start;
        } while (elapsed < g_seconds);
        rates.push_back(units / elapsed);
    }
    std::sort(rates.begin(), rates.end());
    // The rates are in ascending order, so the last is the fastest. Seven runs give index 3, the
    // true middle; an even count gives the upper of the two middle values, and a single run gives
    // the same figure twice.
    return {rates.back(), rates[rates.size() / 2]};
}

// The seed fixes the content, so a buffer or file of a given size and seed holds the same bytes in
// every run. Each byte is the low eight bits of one generator output.
std::vector<std::uint8_t> randomBuffer(std::size_t size, unsigned seed)
{
    std::vector<std::uint8_t> out(size);
    std::mt19937 rng(seed);
    for (auto& b : out)
        b = std::uint8_t(rng());
    return out;
}

// `lanes` streams of `bytes` each, padded, ready for a kernel.
struct Streams
{
    Streams(int lanes, std::size_t bytes) : size(bytes)
    {
        // The part of the message that fills whole 64-byte blocks. For 1000 bytes that is 960,
        // which leaves a tail of 40.
        const std::size_t whole = bytes & ~std::size_t(63);
        for (int l = 0; l < lanes; ++l) {
            // The 128 spare bytes hold the tail and its padding. MD5 appends one marker byte and
            // an eight-byte length, so a tail of up to 55 bytes ends in one block and a longer
            // one, at most 63, needs two.
            std::vector<std::uint8_t> b = randomBuffer(whole + 128, unsigned(l + 1));
            // Blocks including the padding: 1000 bytes give 15 + 1 = 16, and 65536 bytes give 1024
            // + 1 = 1025. The lanes are equally long, so each pass stores the same value and one
            // count serves them all.
            blocks = whole / 64 + std::size_t(md5PadFinal(b.data() + whole, bytes - whole, bytes));
            data.push_back(std::move(b));
        }
    }
    std::size_t size;
    std::size_t blocks = 0;
    std::vector<std::vector<std::uint8_t>> data;
};

// Message bytes per second of one kernel with `active` lanes in use.
Timing kernelRate(const Md5LaneKernel& k, int active, std::size_t bytes)
{
    // Filling and padding the buffers happens here, outside the measured round, so the rate covers
    // only the lane resets and the compression. `active` must not exceed kMd5MaxLanes, the size of
    // the pointer array.
    Streams s(active, bytes);
    Md5LaneState st{};
    // Entries from `active` upwards stay null: those lanes have no stream.
    const std::uint8_t* ptr[kMd5MaxLanes] = {};
    for (int l = 0; l < active; ++l)
        ptr[l] = s.data[std::size_t(l)].data();
    return measure([&] {
        for (int l = 0; l < active; ++l)
            st.reset(l);
        k.compress(st, ptr, s.blocks);
        // Counts message bytes, not padded ones. A 1024-byte stream costs 17 blocks, or 1088 bytes
        // of work, but adds 1024, so short streams show a lower rate from padding alone.
        return double(bytes) * active;
    });
}

// One stream through the Md5 class, with construction and finish() inside the round. Short streams
// therefore carry that fixed cost, which openSslBlockRate() leaves out.
Timing evpRate(std::size_t bytes)
{
    const std::vector<std::uint8_t> b = randomBuffer(bytes, 1);
    return measure([&] {
        Md5 md5;
        md5.update(b.data(), b.size());
        // The volatile copy makes the digest an observable result, so the optimiser cannot drop
        // the work that produced it.
        volatile auto d = md5.finish();
        (void)d;
        return double(bytes);
    });
}

// The block function alone on a stream padded beforehand by Streams, so it does the same blocks as
// one lane in kernelRate().
Timing openSslBlockRate(std::size_t bytes)
{
    Streams s(1, bytes);
    return measure([&] {
        // The four standard starting words of MD5, set again in each round so that every round
        // digests the message from its beginning.
        std::uint32_t st[4] = {0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u};
        md5CompressOpenSsl(st, s.data[0].data(), s.blocks);
        return double(bytes);
    });
}

// Looks through the three families for an exact name and gives null when none lists it, which
// kernels() reports as a kernel this CPU cannot run. The pointer is used after the loop ends, so
// md5LaneKernels() must hand out entries that outlive the call.
const Md5LaneKernel* kernelNamed(const char* name)
{
    for (Md5Kernel f : {Md5Kernel::Portable, Md5Kernel::Avx2, Md5Kernel::Avx512})
        for (const Md5LaneKernel& k : md5LaneKernels(f))
            if (std::strcmp(k.name, name) == 0)
                return &k;
    return nullptr;
}

// Prints bytes per second as decimal megabytes. The text is 18 characters wide, matching the \"
// %17s\" of the column headings; change both together.
void printRate(const Timing& t)
{
    std::printf(" %8.0f (%6.0f)", t.best / 1e6, t.median / 1e6);
}

int kernels()
{
    const std::size_t sizes[] = {1024, 4096, 16384, 65536, 1 << 20};
    std::printf("Kernel MB per %s on one core, all lanes busy, streams of equal length; best"
                " (median) of %d runs\n",
                g_wall ? "second of wall time" : "CPU second", g_repeats);
    std::printf("%-14s", "kernel");
    // The temporary string behind c_str() lives until the printf call is over, so the pointer is
    // valid while it is being printed.
    for (std::size_t s : sizes)
        std::printf(" %17s", s >= (1 << 20) ? "1 MiB" : (std::to_string(s / 1024) + " KiB").c_str());
    std::printf("\n");
    for (const char* name : {"portable", "avx2x8", "avx2x16", "avx2x24", "avx2x32", "avx512x8", "avx512x16",
                             "avx512x32", "avx512x48", "avx512x64"}) {
        const Md5LaneKernel* k = kernelNamed(name);
        if (!k) {
            std::printf("%-14s  (this CPU cannot run it)\n", name);
            continue;
        }
        // The portable kernel is measured on one lane: its lanes run one after another.
        const int lanes = std::strcmp(name, "portable") == 0 ? 1 : k->lanes;
        std::printf("%-14s", name);
        for (std::size_t s : sizes)
            printRate(kernelRate(*k, lanes, s));
        std::printf("\n");
        std::fflush(stdout);
    }
    std::printf("%-14s", "openssl-evp");
    // The two OpenSSL rows digest a single stream at a time, as the yardstick for the many-lane
    // rows above.
    for (std::size_t s : sizes)
        printRate(evpRate(s));
    std::printf("\n%-14s", "openssl-block");
    for (std::size_t s : sizes)
        printRate(openSslBlockRate(s));
    std::printf("\n");
    return 0;
}

int scaling()
{
    const std::size_t bytes = 65536;
    // Measured once, with the same stream size as the kernels, and then used as the divisor for
    // the ratio in every row.
    const Timing evp = evpRate(bytes);
    std::printf("Streams in flight on one core, 64 KiB streams: MB/s best (median), and the ratio"
                " to OpenSSL EVP one stream (%.0f MB/s)\n",
                evp.best / 1e6);
    std::printf("%-8s %-12s %17s %7s\n", "streams", "kernel", "MB/s", "xOpenSSL");
    for (Md5Kernel family : {Md5Kernel::Avx512, Md5Kernel::Avx2, Md5Kernel::Portable}) {
        const auto ks = md5LaneKernels(family);
        if (ks.empty()) {
            std::printf("%s: this CPU cannot run it\n", md5KernelName(family));
            continue;
        }
        for (int n : {1, 2, 3, 4, 6, 8, 12, 16, 24, 32, 48, 64}) {
            // No kernel of this family has that many lanes, and the counts ascend, so the
            // remaining ones cannot fit either. This relies on the widest kernel being last in the
            // list.
            if (n > ks.back().lanes)
                break;
            // Picks the first kernel with room for n streams, which is the narrowest if the list
            // ascends by lanes. With widths of 8, 16 and 24, twelve streams take the 16-lane
            // kernel and leave four lanes idle. The check above guarantees that the last entry
            // fits.
            const Md5LaneKernel* k = &ks.back();
            for (const Md5LaneKernel& c : ks)
                if (c.lanes >= n) {
                    k = &c;
                    break;
                }
            const Timing t = kernelRate(*k, n, bytes);
            std::printf("%-8d %-12s", n, k->name);
            printRate(t);
            std::printf(" %7.2f\n", t.best / evp.best);
            std::fflush(stdout);
        }
    }
    return 0;
}

int clockEstimate()
{
    // A chain of dependent one-cycle adds: iterations per second is the clock.
    const std::uint64_t n = 200'000'000;
    double best = 0;
    for (int r = 0; r < 5; ++r) {
        std::uint64_t x = 0;
        const double start = now(Span::Thread);
        // 25 million passes of eight adds. The asm block is volatile and both reads and writes x,
        // so the compiler can neither drop nor merge the adds. If the 200 million adds take 0.05
        // s, the estimate is 4.00 GHz.
        for (std::uint64_t i = 0; i < n / 8; ++i)
            asm volatile("add $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\t"
                         "add $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0"
                         : "+r"(x));
        const double s = now(Span::Thread) - start;
        // Interruptions can only lengthen a run, so the highest of the five estimates is the
        // closest.
        best = std::max(best, double(n) / s);
    }
    std::printf("estimated clock: %.2f GHz\n", best / 1e9);
    return 0;
}

// ---- files ----

bool writeFile(const std::string& path, std::size_t size, unsigned seed)
{
    const std::vector<std::uint8_t> b = randomBuffer(size, seed);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = std::fwrite(b.data(), 1, b.size(), f) == b.size();
    // fclose() comes first in the condition so that the file is closed even after a short write.
    // Its result counts as well, since buffered bytes may reach the file only at this point.
    return std::fclose(f) == 0 && ok;
}

// Files that already have the right size are kept, so a later run, or another mode using the same
// set name, count and size, skips the writing. The content is not compared. `dir` must exist, as
// only the last folder level is made, and the files stay there afterwards.
std::vector<QString> makeSet(const std::string& dir, const std::string& name, int count,
                             std::size_t size)
{
    const std::string sub = dir + "/" + name;
    ::mkdir(sub.c_str(), 0755);
    std::vector<QString> paths;
    for (int i = 0; i < count; ++i) {
        const std::string p = sub + "/f" + std::to_string(i);
        struct stat st {};
        // A file that is missing or of another size is written anew. If that fails, the path still
        // joins the list, so the set keeps its count.
        if (::stat(p.c_str(), &st) != 0 || std::size_t(st.st_size) != size)
            if (!writeFile(p, size, unsigned(i)))
                std::fprintf(stderr, "cannot write %s\n", p.c_str());
        paths.push_back(QString::fromStdString(p));
    }
    return paths;
}

// The system calls of one file as the digesters make them, without digesting: the floor that
// per-file overhead sets.
double syscallsOnly(const std::vector<QByteArray>& native)
{
    // Static, so the buffer is allocated and zeroed once and later rounds do not pay for it.
    static std::vector<char> buf(1 << 20);
    for (const QByteArray& path : native) {
        UniqueFd fd = openLong(path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
        struct stat st {};
        ::fstat(fd.get(), &st);
        ::flock(fd.get(), LOCK_SH | LOCK_NB);
        off_t left = st.st_size;
        // Reads up to the size fstat gave, without a further read to find the end: a 5 MiB file
        // takes five full reads of 1 MiB. An error or an early end leaves the loop, which would
        // otherwise spin.
        while (left > 0) {
            const ssize_t n = ::read(fd.get(), buf.data(), std::min<std::size_t>(buf.size(), std::size_t(left)));
            if (n <= 0)
                break;
            left -= n;
        }
    }
    // The count of files is the unit here, so measure() yields files per second.
    return double(native.size());
}

// Converts the names ahead of time, so that the system call rounds do not include the conversion.
std::vector<QByteArray> nativePaths(const std::vector<QString>& paths)
{
    std::vector<QByteArray> out;
    for (const QString& p : paths)
        out.push_back(pathToNative(p));
    return out;
}

// The digests are thrown away; only the time matters. A failed file is reported on stderr but
// still counts in the result. files() and matrix() also call this once untimed to bring a set into
// the page cache.
double digestFileLoop(const std::vector<QString>& paths)
{
    for (const QString& p : paths)
        if (!digestFile(p))
            std::fprintf(stderr, "failed: %s\n", qPrintable(p));
    return double(paths.size());
}

double multi(const std::vector<QString>& paths, const MultiDigestOptions& o)
{
    // Atomic because the callback may run on several digester threads. It is a local captured by
    // reference and read right after digestAll(), so this relies on that call returning only after
    // the last callback.
    std::atomic<int> failed{0};
    MultiDigester(o).digestAll(paths, [&](std::size_t, Expected<Md5Bytes> r) {
        if (!r)
            ++failed;
    });
    if (failed)
        std::fprintf(stderr, "%d failed\n", int(failed));
    return double(paths.size());
}

int files(const std::string& dir)
{
    struct Set
    {
        const char* name;
        int count;
        std::size_t size;
    };
    // Together the sets hold about 1.85 GB, the largest being 5m with 200 files of 5 MiB, about
    // 1.05 GB. The warm figures need each set to fit in the page cache.
    const Set sets[] = {
        {"4k", 20000, 4096},
        {"16k", 10000, 16384},
        {"1m", 400, 1 << 20},
        {"5m", 200, 5 << 20},
        {"64m", 2, 64 << 20},
    };
    g_repeats = 3;
    g_seconds = 0.5;
    std::printf("Files in the page cache (warm); files and MB per %s, best (median) of %d runs\n",
                g_wall ? "second of wall time" : "CPU second (all threads)", g_repeats);
    std::printf("%-6s %-38s %12s %12s %10s\n", "set", "digester", "files", "(median)", "MB");
    // A comma-separated choice of sets, such as 4k,1m. Names must match exactly, spaces included;
    // unset or empty runs them all.
    const QByteArray only = qgetenv("BENCH_SETS");
    for (const Set& s : sets) {
        if (!only.isEmpty() && !only.split(',').contains(QByteArray(s.name)))
            continue;
        const std::vector<QString> paths = makeSet(dir, s.name, s.count, s.size);
        digestFileLoop(paths); // warm the cache
        struct Way
        {
            std::string name;
            std::function<double()> round;
            int threads = 1;
        };
        std::vector<Way> ways;
        // Declared before the rounds are run and kept for the whole pass over this set, because
        // the first closures below hold it and `paths` by reference.
        const std::vector<QByteArray> native = nativePaths(paths);
        ways.push_back({"syscalls only, 1 thread", [&] { return syscallsOnly(native); }});
        ways.push_back({"digestFile loop, 1 thread", [&] { return digestFileLoop(paths); }});
        for (int threads : {1, 2}) {
            for (Md5Kernel k : {Md5Kernel::OpenSsl, Md5Kernel::Auto}) {
                MultiDigestOptions o;
                o.threads = threads;
                o.kernel = k;
                // The closure refers to `paths`, which outlives `ways`, but copies `o`, which ends
                // with this pass of the loop.
                ways.push_back({std::string("multi ") + (k == Md5Kernel::Auto ? md5KernelName(selectedMd5Kernel()) : "openssl")
                                    + ", " + std::to_string(threads) + " thread" + (threads > 1 ? "s" : ""),
                                [&paths, o] { return multi(paths, o); }, threads});
            }
        }
        for (int threads : {1, 2}) {
            MultiDigestOptions o;
            o.threads = threads;
            o.batchOpen = false;
            ways.push_back({"multi auto, " + std::to_string(threads) + " thr, one call at a time",
                            [&paths, o] { return multi(paths, o); }, threads});
        }
        for (int lanes : {16, 32, 48}) {
            MultiDigestOptions o;
            o.threads = 1;
            o.maxLanes = lanes;
            ways.push_back({"multi auto, 1 thread, " + std::to_string(lanes) + " lanes",
                            [&paths, o] { return multi(paths, o); }});
        }
        for (std::size_t chunk : {16u << 10, 32u << 10, 64u << 10, 256u << 10}) {
            MultiDigestOptions o;
            o.threads = 1;
            o.chunkBytes = chunk;
            ways.push_back({"multi auto, 1 thread, chunk " + std::to_string(chunk >> 10) + " KiB",
                            [&paths, o] { return multi(paths, o); }});
        }
        // Only the 64m set, with two files, gets these rows: there are then at most two streams to
        // share among the lanes.
        if (s.count <= 4) {
            for (int minLanes : {0, 4}) {
                for (int threads : {1, 2}) {
                    MultiDigestOptions o;
                    o.threads = threads;
                    o.minLanes = minLanes;
                    ways.push_back({"multi auto, " + std::to_string(threads) + " thr, minLanes " + std::to_string(minLanes),
                                    [&paths, o] { return multi(paths, o); }, threads});
                }
            }
        }
        for (const Way& w : ways) {
            // The thread clock would miss the work of a second thread, so those rows use the
            // process clock. Their rate is then per CPU second summed over threads: two threads
            // that work as efficiently as one show the same figure, not twice it.
            const Timing t = measure(w.round, w.threads > 1 ? Span::Process : Span::Thread);
            // The last column turns files into megabytes: 25,000 files per second of 16,384 bytes
            // are 410 MB.
            std::printf("%-6s %-38s %12.0f %12.0f %10.0f\n", s.name, w.name.c_str(), t.best, t.median,
                        t.best * double(s.size) / 1e6);
            std::fflush(stdout);
        }
    }
    return 0;
}

// What each system call of a small file costs, added one after another: the part of a file's
// time that batching the calls (io_uring) could at best save is the entry and exit of the
// calls, not the work inside them.
int syscalls(const std::string& dir)
{
    g_repeats = 5;
    g_seconds = 0.3;
    const std::vector<QString> paths = makeSet(dir, "16k", 10000, 16384);
    std::vector<QByteArray> native;
    for (const QString& p : paths)
        native.push_back(pathToNative(p));
    static std::vector<char> buf(1 << 20);
    std::printf("microseconds per 16 KiB file (CPU time), best of %d\n", g_repeats);
    // Each pass makes the calls of the previous one plus one more, so the cost of a call is the
    // difference between two neighbouring rows: 2.00 followed by 2.30 puts fstat at 0.30
    // microseconds.
    for (int steps = 1; steps <= 5; ++steps) {
        const Timing t = measure([&] {
            for (const QByteArray& p : native) {
                const int fd = ::open(p.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
                struct stat st {};
                if (steps >= 2)
                    ::fstat(fd, &st);
                if (steps >= 3)
                    ::flock(fd, LOCK_SH | LOCK_NB);
                // The negation uses the result of read(), since a bare cast to void does not
                // silence the unused-result warning in GCC.
                if (steps >= 4)
                    (void)!::read(fd, buf.data(), 16384);
                if (steps >= 5)
                    ::getppid(); // the cheapest system call: the bare cost of one entry and exit
                ::close(fd);
            }
            return double(native.size());
        });
        const char* names[] = {"open + close", "+ fstat", "+ flock", "+ read 16 KiB", "+ getppid (empty call)"};
        // Turns files per second into microseconds per file: 200,000 files per second print as
        // 5.00. The names array needs one entry per step.
        std::printf("%-26s %6.2f\n", names[steps - 1], 1e6 / t.best);
    }
    return 0;
}

// The same system calls batched through io_uring (open, statx, read and close as ring entries,
// `batch` files per round; flock has no ring operation and stays a call): what batching saves on
// this machine, before any of it is worth building into the digester.
double uringFiles(io_uring& ring, const std::vector<QByteArray>& native, unsigned batch)
{
    // Room for 1024 slices of 64 KiB, one for each file of a round, so `batch` may not exceed
    // 1024; the size of the ring sets a lower limit still.
    static std::vector<char> buf(std::size_t(64) << 20);
    std::vector<int> fds(batch);
    std::vector<struct statx> stx(batch);
    // Submits what was prepared and handles exactly `count` completions. They may come back in any
    // order, so user_data carries the index of the file within the round.
    auto reap = [&](unsigned count, auto&& use) {
        io_uring_submit_and_wait(&ring, count);
        for (unsigned i = 0; i < count; ++i) {
            io_uring_cqe* cqe = nullptr;
            io_uring_wait_cqe(&ring, &cqe);
            use(unsigned(cqe->user_data), cqe->res);
            // Gives the slot back to the ring, so the fields of the entry have to be read before
            // this.
            io_uring_cqe_seen(&ring, cqe);
        }
    };
    for (std::size_t start = 0; start < native.size(); start += batch) {
        // The last round may be shorter: 20,000 files in rounds of 128 make 156 full rounds and
        // one of 32.
        const unsigned k = unsigned(std::min<std::size_t>(batch, native.size() - start));
        for (unsigned i = 0; i < k; ++i) {
            io_uring_sqe* sqe = io_uring_get_sqe(&ring);
            io_uring_prep_openat(sqe, AT_FDCWD, native[start + i].constData(),
                                 O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
            sqe->user_data = i;
        }
        // Each stage must be reaped before the next is prepared: statx, flock, read and close need
        // the descriptors stored here, and the read length comes from the statx result.
        reap(k, [&](unsigned i, int res) { fds[i] = res; });
        for (unsigned i = 0; i < k; ++i) {
            io_uring_sqe* sqe = io_uring_get_sqe(&ring);
            io_uring_prep_statx(sqe, fds[i], "", AT_EMPTY_PATH, STATX_TYPE | STATX_SIZE, &stx[i]);
            sqe->user_data = i;
        }
        reap(k, [](unsigned, int) {});
        for (unsigned i = 0; i < k; ++i)
            ::flock(fds[i], LOCK_SH | LOCK_NB);
        for (unsigned i = 0; i < k; ++i) {
            io_uring_sqe* sqe = io_uring_get_sqe(&ring);
            // Every file reads into its own 64 KiB slice, so reads in flight together do not
            // overlap. The length is capped to the slice, which holds the 4 KiB and 16 KiB files
            // whole.
            io_uring_prep_read(sqe, fds[i], buf.data() + std::size_t(i) * 65536,
                               unsigned(std::min<std::uint64_t>(stx[i].stx_size, 65536)), 0);
            sqe->user_data = i;
        }
        reap(k, [](unsigned, int) {});
        for (unsigned i = 0; i < k; ++i) {
            io_uring_sqe* sqe = io_uring_get_sqe(&ring);
            io_uring_prep_close(sqe, fds[i]);
            sqe->user_data = i;
        }
        reap(k, [](unsigned, int) {});
    }
    return double(native.size());
}

int uring(const std::string& dir)
{
    g_repeats = 5;
    g_seconds = 0.3;
    io_uring ring;
    // 512 submission entries against at most 128 per round, so io_uring_get_sqe() has a free entry
    // for each file. A larger batch in uring() must stay within this.
    if (io_uring_queue_init(512, &ring, 0) != 0) {
        std::printf("io_uring is not available here\n");
        return 1;
    }
    std::printf("microseconds per file (CPU time of the process: ring workers included), "
                "best of %d\n", g_repeats);
    for (const auto& [name, count, size] : {std::tuple{"4k", 20000, std::size_t(4096)},
                                            std::tuple{"16k", 10000, std::size_t(16384)}}) {
        const std::vector<QString> paths = makeSet(dir, name, count, size);
        const std::vector<QByteArray> native = nativePaths(paths);
        // The plain calls use the process clock too, so that both sides of the comparison are
        // counted alike.
        const Timing plain = measure([&] { return syscallsOnly(native); }, Span::Process);
        std::printf("%-4s one call each (open, fstat, flock, read, close)  %6.2f\n", name, 1e6 / plain.best);
        for (unsigned batch : {8u, 32u, 128u}) {
            const Timing t = measure([&] { return uringFiles(ring, native, batch); }, Span::Process);
            std::printf("%-4s io_uring, %3u files per round                  %6.2f\n", name, batch,
                        1e6 / t.best);
        }
    }
    io_uring_queue_exit(&ring);
    return 0;
}

// Lanes per thread against bytes per read, one thread: how big the in-flight working set
// (lanes x chunk) may grow before the data no longer waits in cache for the kernel.
int matrix(const std::string& dir)
{
    g_repeats = 3;
    g_seconds = 0.4;
    std::printf("MB per CPU second, one thread, best of %d; rows: lanes, columns: KiB per read\n", g_repeats);
    struct Set
    {
        const char* name;
        int count;
        std::size_t size;
    };
    for (const Set s : {Set{"16k", 10000, 16384}, Set{"1m", 400, 1 << 20}, Set{"5m", 200, 5 << 20}}) {
        const std::vector<QString> paths = makeSet(dir, s.name, s.count, s.size);
        digestFileLoop(paths);
        std::printf("%-5s", s.name);
        const int chunks[] = {8, 16, 32, 64, 128};
        for (int c : chunks)
            std::printf(" %7d", c);
        std::printf("\n");
        for (int lanes : {16, 24, 32, 48, 64}) {
            std::printf("%-5d", lanes);
            for (int c : chunks) {
                // The product of the two settings runs from 16 lanes x 8 KiB = 128 KiB to 64 x 128
                // KiB = 8 MiB. One thread is kept throughout, so the cells differ only in lanes
                // and chunk size.
                MultiDigestOptions o;
                o.threads = 1;
                o.maxLanes = lanes;
                o.chunkBytes = std::size_t(c) << 10;
                const Timing t = measure([&] { return multi(paths, o); });
                std::printf(" %7.0f", t.best * double(s.size) / 1e6);
                std::fflush(stdout);
            }
            std::printf("\n");
        }
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // Unset or non-numeric text reads as 0, so BENCH_WALL=yes still measures CPU time.
    g_wall = qEnvironmentVariableIntValue("BENCH_WALL") != 0;
    // A smoke run only shows that every measurement still runs: one short repetition each.
    if (qEnvironmentVariableIntValue("BENCH_SMOKE") != 0) {
        g_repeats = 1;
        g_seconds = 0.002;
    }
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "kernels")
        return kernels();
    if (mode == "scaling")
        return scaling();
    if (mode == "clock")
        return clockEstimate();
    // Without DIR this test fails, as do those of the other modes that need a folder, and control
    // falls through to the usage text and exit code 2.
    if (mode == "files" && argc > 2)
        return files(argv[2]);
    if (mode == "uring" && argc > 2)
        return uring(argv[2]);
    if (mode == "syscalls" && argc > 2)
        return syscalls(argv[2]);
    if (mode == "matrix" && argc > 2)
        return matrix(argv[2]);
    std::fprintf(stderr, "usage: %s kernels | scaling | clock | files DIR\n", argv[0]);
    return 2;
}
