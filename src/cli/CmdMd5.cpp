/*
 * Runs the md5 command: gathers the files its arguments stand for, digests them together, then
 * prints the results in the order they were gathered. One vector of DigestItem carries the data
 * throughout: digestItemsOf fills it, digestItems adds a digest or a failure to its entries, and
 * the printing loop reads it. Nothing is printed until the digests are done, so a shortage of
 * machine resources can still end the run with empty standard output.
 */
#include "Commands.h"
#include "Options.h"
#include "Records.h"

#include "core/DigestRun.h"
#include "core/Manifest.h"
#include "core/PathCodec.h"

#include <iterator>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <optional>
#include <vector>

namespace concordix::cli {

namespace {

const char kMd5Usage[] =
    "Usage: concordix-cli md5 [OPTIONS] PATH...\n"
    "\n"
    "Prints the MD5 digest of each file, one line per file, in the format of md5sum:\n"
    "32 lower-case hex digits, two spaces, the file name. A name holding a backslash, a\n"
    "line feed or a carriage return is escaped as md5sum does (the line then begins with a\n"
    "backslash), so `md5sum -c` (and `concordix-cli check`) accept the output; other control\n"
    "bytes are written as they are, as md5sum writes them. Names in messages on standard\n"
    "error have every control byte escaped (\\n, \\r, \\t, else \\xHH) and backslashes doubled.\n"
    "\n"
    "Standard input is never read: a PATH \"-\" is the file named \"-\", printed as \"./-\" so\n"
    "that `md5sum -c` reads that file too.\n"
    "\n"
    "Without -r each PATH is a file, printed in the order given. With -r each PATH that is a\n"
    "folder stands for every file under it, named PATH/RELATIVE_PATH and sorted by path in\n"
    "byte order: hidden folders are entered, links to folders are not, links to files are\n"
    "followed. A PATH that is a file is digested as it is. Pseudo-file systems (/proc, /sys)\n"
    "are read as they are, as md5sum reads them: some of their files never end; Ctrl-C\n"
    "(SIGINT) stops the run at once.\n"
    "\n"
    "A file that cannot be read (or a FIFO, socket or device, which is never opened), a link\n"
    "that leads nowhere and a folder that cannot be listed are named on standard error; the\n"
    "other files are still printed and the exit status is 1.\n"
    "\n"
    "Options:\n"
    "  -r, --recursive   digest every file under each PATH that is a folder\n"
    "  -j, --jobs N      read and digest with N threads (default: one per processor core)\n"
    "  -h, --help        show this help\n"
    "\n"
    "Exit status: 0 every file was digested, 1 something could not be read, 2 bad arguments,\n"
    "the machine could not give the run what it needs (nothing goes to standard output), or\n"
    "standard output could not take the digests (a full disk, a closed output).\n"
    "\n"
    "Example:\n"
    "  concordix-cli md5 -r photos > photos.md5; concordix-cli check photos.md5\n";

const CommandLine kMd5{"md5", kMd5Usage, true, true};

// The arguments once parsed; jobs stays 0 when -j is not given, which leaves the number of threads
// to the core.
struct Md5Options
{
    bool recursive = false;
    int jobs = 0;
    QStringList paths;
};

// Returns -1 when the arguments are good, else the exit status to leave with.
int parseArguments(const QStringList& args, Md5Options* o)
{
    const std::vector<Option> options{flagOption("recursive", 'r', &o->recursive),
                                      jobsOption(&o->jobs)};
    if (const int status = parseOptions(kMd5, args, options, &o->paths); status >= 0)
        return status;
    if (o->paths.isEmpty())
        return usageError(kMd5, "no file named");
    return -1;
}

// Gives the exit status: 2 for a shortage or a failed write, else 1 if an item could not be read
// or listed, else 0.
int md5OrThrow(const QStringList& args)
{
    Md5Options o;
    if (const int status = parseArguments(args, &o); status >= 0)
        return status;

    // Kept in the order of the arguments, without removing duplicates: a path given twice is
    // printed twice.
    std::vector<DigestItem> items;
    for (const QString& path : o.paths) {
        std::vector<DigestItem> under = digestItemsOf(path, o.recursive);
        std::move(under.begin(), under.end(), std::back_inserter(items));
    }
    DigestItemsOptions options;
    options.jobs = o.jobs;
    digestItems(items, options);

    // A file the machine could not open for want of descriptors or memory says nothing about
    // that file: no list is printed rather than one with a file wrongly named unreadable.
    if (const auto shortage = machineShortage(items)) {
        std::fprintf(stderr, "concordix-cli md5: the digests could not be made: %s\n",
                     reasonText(*shortage).constData());
        return 2;
    }

    // Raised to 1 by a failed item while the loop goes on, so one bad file does not hide the
    // digests of the rest.
    int status = 0;
    int writeError = 0; // the first a write of standard output met
    for (std::size_t i = 0; i < items.size(); ++i) {
        const DigestItem& item = items[i];
        // Has to be tested first: the digest is dereferenced below without a test, so an item that
        // gets past this point must hold one.
        if (item.unlisted) {
            // Pushes out the digest lines so far, so that the message lands after them when both
            // streams go to the same place.
            std::fflush(stdout);
            std::fprintf(stderr, "concordix-cli md5: cannot list %s: %s\n",
                         shownName(pathToNative(item.path)).constData(), reasonText(*item.unlisted).constData());
            status = 1;
            continue;
        }
        const Expected<Md5Bytes>& digest = *item.digest;
        if (!digest) {
            std::fflush(stdout);
            std::fprintf(stderr, "concordix-cli md5: %s: %s\n", shownName(pathToNative(item.path)).constData(),
                         reasonText(digest.failure()).constData());
            status = 1;
            continue;
        }
        const QByteArray line = md5sumLine(*digest, digestLineName(item.path));
        // A short count is a failed write. The first errno is kept, since later calls could
        // replace it with one that does not tell the cause.
        if (std::fwrite(line.constData(), 1, std::size_t(line.size()), stdout) != std::size_t(line.size())
            && writeError == 0)
            writeError = errno;
    }
    // Lines still in the buffer are written here, so an error may first show at this point, even
    // for a short list.
    if (std::fflush(stdout) != 0 && writeError == 0)
        writeError = errno;
    // The stream's error flag also catches a failure in one of the flushes inside the loop, whose
    // results are not looked at; no errno was kept for those, hence the general wording. This 2
    // takes the place of a status of 1.
    if (writeError != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "concordix-cli md5: cannot write the digests to standard output: %s\n",
                     writeError != 0 ? std::strerror(writeError) : "a write failed");
        return 2;
    }
    return status;
}

} // namespace

// Gives runCommand the command's name, the words for a run that fails, and the function to call.
int cmdMd5(const QStringList& args)
{
    return runCommand("md5", "the digests could not be made", md5OrThrow, args);
}

} // namespace concordix::cli
