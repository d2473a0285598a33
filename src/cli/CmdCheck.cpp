/*
 * Runs the check command: turns its arguments into a DigestCheckRequest, has checkDigests do the
 * work, and turns the report that comes back into text and an exit status. Control goes from
 * cmdCheck through runCommand to checkOrThrow, which parses into a CheckOptions and lends it to a
 * CheckPrinter. Records go to standard output, notes and the summary to standard error. Stop
 * signals have to be caught before checkDigests starts, since its interrupt callback asks whether
 * one came. In the parsing step -1 means go on, and 0 or more is the status to leave with.
 */
#include "Commands.h"
#include "Options.h"
#include "Records.h"

#include "core/DigestRun.h"
#include "core/PathCodec.h"
#include "core/StopSignals.h"
#include "core/VerifyRun.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <vector>

namespace concordix::cli {

namespace {

// Scripts can rely on what is promised here, so a change to an exit status, to the form of a
// record or to the sort order in CheckPrinter needs the same change in this text. The statuses 0,
// 1 and 2 are decided in run() and printReport(); the one for a signal comes from
// stoppedBySignal().
const char kCheckUsage[] =
    "Usage: concordix-cli check [OPTIONS] MANIFEST...\n"
    "\n"
    "Checks files against the MD5 digests a MANIFEST lists (\"-\" reads standard input), as\n"
    "`md5sum -c` does, and writes one record for each file that does not match:\n"
    "\n"
    "  KIND<TAB>NAME\n"
    "\n"
    "KIND is one of:\n"
    "  differs     the file was read and its digest is not the one listed (for a name listed\n"
    "              more than once: not every digest listed for it)\n"
    "  missing     no file there (nothing, or a folder, FIFO, socket or device, never opened)\n"
    "  unreadable  the file could not be read, or a folder on the way to it cannot be searched\n"
    "              (the reason goes to standard error); a NAME ending in \"/\" names a folder\n"
    "              under DIR that could not be listed for --extra\n"
    "  extra       with --extra only: a file under DIR that no MANIFEST names\n"
    "\n"
    "NAME is the name as the manifest writes it (for extra: relative to DIR). Records come\n"
    "sorted by name, in byte order, and are escaped as `verify` escapes them: a name holding a\n"
    "backslash, a line break, a carriage return or a tab is written with \"\\\\\", \"\\n\", \"\\r\",\n"
    "\"\\t\" and its record then begins with a backslash. A summary with the counts goes to\n"
    "standard error.\n"
    "\n"
    "Manifest lines (LF or CR LF line ends; hex digits in either case):\n"
    "  HASH  NAME          md5sum's form (`md5sum`, `concordix-cli md5`)\n"
    "  HASH *NAME          md5sum's binary form\n"
    "  MD5 (NAME) = HASH   the BSD form (`md5sum --tag`, BSD `md5`)\n"
    "  MD5(NAME)= HASH     the same as `openssl dgst -md5` writes it\n"
    "  \\...                either form with an escaped NAME (\"\\\\\", \"\\n\", \"\\r\")\n"
    "Empty lines and lines beginning with \"#\" are skipped. Any other line is malformed: it is\n"
    "named with its line number on standard error (MANIFEST:LINE) and makes the exit status 1.\n"
    "So is a name that ends in \"/\" (a folder has no digest), and a name longer than 64 KiB;\n"
    "a MANIFEST of any size is read line by line, never held whole.\n"
    "\n"
    "Names are relative to DIR (-C), else to the current folder. A name that could leave DIR\n"
    "by its text (an absolute name, or one with a \"..\" part) is refused: named with its line\n"
    "number on standard error, not read, and the exit status is 1. So a manifest from elsewhere\n"
    "cannot make this command read outside the folder it was asked to check. DIR is opened once\n"
    "and every name is resolved beneath it: links (on the way, or to a file) are followed while\n"
    "they stay inside DIR; a link that leads out of it (or an absolute link) is not followed and\n"
    "the name gets an unreadable record with the reason, exit status 1 (--allow-outside follows\n"
    "it).\n"
    "\n"
    "Options:\n"
    "  -C, --directory DIR  take the names relative to DIR\n"
    "      --extra          also report the files under DIR (sub-folders included, links to\n"
    "                       folders not entered) that no MANIFEST names; a MANIFEST that lies\n"
    "                       under DIR is not reported\n"
    "      --allow-outside  read names that leave DIR as well (an absolute name as it is)\n"
    "      --cached         read the files through the page cache, as other tools do. By\n"
    "                       default they are read back from the device itself (direct I/O,\n"
    "                       or once their cached pages are dropped), so that a copy still\n"
    "                       held in memory is checked as it reached the disk; how they were\n"
    "                       read goes to standard error\n"
    "  -j, --jobs N         read and digest with N threads (default: one per processor core)\n"
    "  -0, --null           end each record with a NUL byte instead of a line break and write\n"
    "                       names as raw bytes, never escaped\n"
    "  -h, --help           show this help\n"
    "\n"
    "Exit status:\n"
    "  0  every file listed matches its digest (and, with --extra, DIR holds nothing more)\n"
    "  1  at least one record was written, or a line was malformed or refused\n"
    "  2  the check could not be done: bad arguments, DIR is missing or not a folder, a\n"
    "     MANIFEST cannot be read, is empty or holds no digest line at all, or the machine\n"
    "     could not give the run what it needs; nothing goes to standard output\n"
    "  128+N  ended by signal N (SIGINT, SIGTERM, SIGHUP); nothing goes to standard output\n"
    "\n"
    "Examples:\n"
    "  concordix-cli md5 -r . > ../photos.md5        (in the source folder)\n"
    "  concordix-cli check -C /media/usb/photos --extra ../photos.md5\n"
    "  ssh host 'cd data && md5sum *' | concordix-cli check -C data -\n";

// The arguments once parsed. The initial values are those of a run with no option given.
// parseArguments hands out pointers to these fields, so the object has to stay in place while
// parsing goes on.
struct CheckOptions
{
    bool extra = false;
    bool null = false;
    bool allowOutside = false;
    bool cached = false;
    // 0 when -j is not given: the number of threads is then left to the core.
    int jobs = 0;
    QString folder; // empty: the current folder
    QStringList manifests;
};

const CommandLine kCheck{"check", kCheckUsage};

// Returns -1 when the arguments are good, else the exit status to leave with.
int parseArguments(const QStringList& args, CheckOptions* o)
{
    // Tells -C with an empty value from no -C at all: both leave the folder empty, and an empty
    // folder stands for the current one.
    bool folderGiven = false;
    const Option directory{"directory", 'C', "folder", [&](const QString& value) {
                               o->folder = value;
                               folderGiven = true;
                               return QByteArray();
                           }};
    const std::vector<Option> options{directory, flagOption("extra", 0, &o->extra),
                                      flagOption("allow-outside", 0, &o->allowOutside),
                                      flagOption("cached", 0, &o->cached),
                                      flagOption("null", '0', &o->null), jobsOption(&o->jobs)};
    if (const int status = parseOptions(kCheck, args, options, &o->manifests); status >= 0)
        return status;
    // With check -C "$DIR" sums.md5 and DIR unset, the value is empty. Without this test the
    // current folder would be checked in place of the one meant.
    if (folderGiven && o->folder.isEmpty())
        return usageError(kCheck, "the folder of -C is empty");
    // Standard input has to be asked for with "-", which counts as a manifest here, so a bare
    // check is refused rather than left waiting for input.
    if (o->manifests.isEmpty())
        return usageError(kCheck, "no MANIFEST named (\"-\" reads standard input)");
    return -1;
}

// The check is the core's (DigestRun.h), as the window's; this prints what it found, in the
// order it found it, then the records and the summary.
class CheckPrinter final : public DigestObserver
{
public:
    explicit CheckPrinter(const CheckOptions& o) : m_o(o) {}

    // Runs the check and gives the exit status. An outcome without a verdict returns from within,
    // before printReport() is reached, which is how standard output stays empty for it.
    int run()
    {
        DigestCheckRequest request;
        request.folder = m_o.folder;
        request.manifests = m_o.manifests;
        request.extras = m_o.extra;
        request.allowOutside = m_o.allowOutside;
        request.read = m_o.cached ? ReadMode::Cached : ReadMode::FromDevice;
        request.jobs = m_o.jobs;
        // Asks afresh at each call and holds no state of its own, so a signal caught while the
        // core is at work shows the next time the core asks.
        request.interrupt = [] { return stopSignalCaught() != 0; };
        // Caught before the folder is opened: a signal during the first manifest's read stops it.
        catchStopSignals();
        boundOrderlyEnd();
        // No function of DigestObserver is overridden in this class: what gets printed is taken
        // from the report, once the run is over.
        const DigestCheckReport report = checkDigests(request, *this);
        using Outcome = DigestCheckReport::Outcome;
        // The failure is read without a test, here and for ManifestUnreadable and Shortage below,
        // so the core has to set it with these outcomes.
        if (report.outcome == Outcome::FolderUnusable) {
            const Failure& f = *report.failure;
            const QByteArray why = f.error == ENOTDIR ? QByteArray("not a folder") : reasonText(f);
            std::fprintf(stderr, "concordix-cli check: %s: %s\n",
                         shown(pathToNative(report.folderShown)).constData(), why.constData());
            return 2;
        }
        // Printed before the outcome is looked at, so notes gathered by a run that then failed
        // still appear: with a manifest of garbage lines, their notes come first and "no
        // well-formed digest line" after them.
        for (const CheckNote& note : report.notes)
            printNote(note, report.folderShown);
        // Without a default, a compiler that warns about unhandled enum values can point out an
        // outcome added later. FolderUnusable has already returned above and stands here for that
        // reason alone.
        switch (report.outcome) {
        case Outcome::Done:
        case Outcome::FolderUnusable:
            break;
        // Whatever was found before the signal is not written, as a partial list of records could
        // pass for a complete one.
        case Outcome::Stopped:
            return stoppedBySignal("check");
        case Outcome::ManifestUnreadable:
            std::fprintf(stderr, "concordix-cli check: cannot read %s: %s\n", shownManifest(report.manifest).constData(),
                         reasonText(*report.failure).constData());
            return 2;
        case Outcome::ManifestEmpty:
            std::fprintf(stderr, "concordix-cli check: %s: %s\n", shownManifest(report.manifest).constData(),
                         report.manifestHadErrors ? "no well-formed digest line" : "empty: no digest line");
            return 2;
        case Outcome::Shortage:
            // The machine's fault, not a file's: no verdict rather than a wrong one.
            std::fprintf(stderr, "concordix-cli check: the check could not be done: %s\n",
                         reasonText(*report.failure).constData());
            return 2;
        }
        return printReport(report);
    }

private:
    // A name on standard error: escaped, and a long one shortened (its record keeps it whole).
    static QByteArray shown(const QByteArray& name) { return shownName(shortenedName(name)); }

    // The test is on the argument as typed: "./-" is shown as a path, and "-" alone as standard
    // input.
    static QByteArray shownManifest(const QString& manifest)
    {
        return manifest == QLatin1String("-") ? QByteArray("(standard input)") : shown(pathToNative(manifest));
    }

    // Writes one note as one line on standard error. The folder serves the Refused text alone,
    // which says what the name would leave. Unreadable and Unlisted notes must carry a failure, as
    // it is read without a test.
    void printNote(const CheckNote& note, const QString& folder) const
    {
        switch (note.kind) {
        case CheckNote::Kind::Malformed:
            std::fprintf(stderr, "concordix-cli check: %s:%lld: %s\n", shownManifest(note.manifest).constData(),
                         static_cast<long long>(note.line), note.reason.toLocal8Bit().constData());
            break;
        case CheckNote::Kind::Refused:
            std::fprintf(stderr, "concordix-cli check: %s:%lld: %s leaves %s: refused "
                                 "(--allow-outside reads it)\n",
                         shownManifest(note.manifest).constData(), static_cast<long long>(note.line),
                         shown(note.name).constData(), shown(pathToNative(folder)).constData());
            break;
        case CheckNote::Kind::Unreadable:
            std::fprintf(stderr, "concordix-cli check: cannot read %s: %s\n",
                         shown(pathToNative(note.path)).constData(), reasonText(*note.failure).constData());
            break;
        case CheckNote::Kind::Unlisted:
            std::fprintf(stderr, "concordix-cli check: cannot list %s: %s\n",
                         shown(pathToNative(note.path)).constData(), reasonText(*note.failure).constData());
            break;
        }
    }

    // The records sorted by name (a stable sort: records of one name keep their order), written
    // a batch at a time: only an index per record is held besides the report, never its text.
    static bool writeSorted(const CheckRecords& all, bool null)
    {
        // Holds positions in the report, so that sorting moves 4-byte numbers while the packed
        // records stay where they are. A position therefore has to fit in 32 bits.
        std::vector<quint32> order(all.size());
        for (std::size_t i = 0; i < order.size(); ++i)
            order[i] = quint32(i);
        // For the names b, a, a at positions 0, 1, 2 the order becomes 1, 2, 0: the two records of
        // a stay as the report had them.
        std::stable_sort(order.begin(), order.end(),
                         [&](quint32 a, quint32 b) { return all.nameAt(a) < all.nameAt(b); });
        // With 10000 records the loop below starts batches at 0, 4096 and 8192, and the last one
        // holds 1808.
        constexpr std::size_t kBatch = 4096;
        std::vector<Record> batch;
        batch.reserve(std::min(kBatch, order.size()));
        // Turns false at the first batch that fails and stays so. The call stands before the &&
        // below, so later batches are still tried after a failure.
        bool written = true;
        for (std::size_t i = 0; i < order.size(); i += kBatch) {
            batch.clear();
            // Names are copied out here, for one batch at a time, and the copies are dropped by
            // the clear() above.
            for (std::size_t j = i; j < std::min(order.size(), i + kBatch); ++j)
                batch.push_back({rejectKindWord(all.packed[order[j]].kind), all.nameAt(order[j]).toByteArray()});
            // Already in order: writeRecords' own sort keeps it.
            written = writeRecords(batch, null) && written;
        }
        // Output may still sit in the stdio buffer, so a full disk can show as late as this flush.
        // With no records the loop did not run and the result rests on this line alone.
        return written && std::fflush(stdout) == 0 && !std::ferror(stdout);
    }

    // Writes the records first and the summary after them: if standard output fails, the status is
    // 2 and no summary claims a finished check.
    int printReport(const DigestCheckReport& report) const
    {
        if (!writeSorted(report.records, m_o.null)) {
            std::fputs("concordix-cli check: cannot write the records to standard output\n", stderr);
            return 2;
        }
        const VerifyCounts& counts = report.counts;
        // An empty optional stands for extras that were not looked for, which is not the same as 0
        // extras found.
        const QByteArray summary =
            summaryLine("check", counts, counts.unreadable,
                        m_o.extra ? std::optional<qint64>(counts.extra) : std::nullopt)
            + countPart(counts.unreadableFolders, "folder", "folders", "could not be listed")
            + countPart(report.malformed, "line", "lines", "malformed")
            + countPart(report.refused, "name", "names", "refused (outside the folder)");
        std::fprintf(stderr, "%s\n", summary.constData());
        for (const QString& line : report.howRead.lines())
            std::fprintf(stderr, "concordix-cli check: %s\n", line.toLocal8Bit().constData());
        // Matching files alone do not give 0: a manifest with ten matches and one malformed line
        // has no records, yet ends with 1, because that line was not checked.
        return report.records.empty() && report.malformed == 0 && report.refused == 0 ? 0 : 1;
    }

    // A reference, not a copy: the options must outlive the printer, as the local in checkOrThrow
    // does.
    const CheckOptions& m_o;
};

// Parses, then runs. It catches nothing itself, so an exception from either step passes to its
// caller, runCommand.
int checkOrThrow(const QStringList& args)
{
    CheckOptions o;
    if (const int status = parseArguments(args, &o); status >= 0)
        return status;
    return CheckPrinter(o).run();
}

} // namespace

int cmdCheck(const QStringList& args)
{
    return runCommand("check", "the check could not be done", checkOrThrow, args);
}

} // namespace concordix::cli
