#include "Commands.h"
#include "Options.h"
#include "Records.h"

#include "core/Digest.h"
#include "core/FileSystem.h"
#include "core/FolderWalk.h"
#include "core/Manifest.h"
#include "core/Md5Multi.h"
#include "core/PathCodec.h"
#include "core/TreeRoot.h"

#include <algorithm>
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

// What goes out for one file, in output order: a path to digest, or a folder that could not be
// listed (its reason in `unlisted`).
struct Item
{
    QString path;
    std::optional<Failure> unlisted;
    // A file found by walking PATH: opened beneath PATH's folder, opened once, with no link
    // followed on a folder of the way (core FileBeneath), never by its text again.
    TreeRootPtr root;
    QByteArray relative;
};

std::vector<Item> itemsOf(const Md5Options& o)
{
    std::vector<Item> items;
    for (const QString& path : o.paths) {
        // The user named PATH: a link to a folder given here is entered, as verify's roots are.
        if (!o.recursive || !isFolder(path)) {
            items.push_back({path, std::nullopt, nullptr, {}});
            continue;
        }
        std::vector<Item> under;
        const auto root = TreeRoot::open(path);
        const QByteArray prefix = root ? (*root)->nativePrefix() : QByteArray();
        const auto file = [&](const QString& file) {
            Item item{file, std::nullopt, root ? *root : nullptr, pathToNative(file).mid(prefix.size())};
            under.push_back(std::move(item));
            return true;
        };
        const auto folder = [&](const QString& folder, const Failure& why) {
            under.push_back({folder, why, nullptr, {}});
        };
        if (root)
            walkFiles(**root, QStringLiteral("*.*"), true, file, folder);
        else
            walkFiles(path, QStringLiteral("*.*"), true, file, folder);
        std::vector<std::pair<QByteArray, std::size_t>> order;
        order.reserve(under.size());
        for (std::size_t i = 0; i < under.size(); ++i)
            order.emplace_back(pathToNative(under[i].path), i);
        std::stable_sort(order.begin(), order.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& entry : order)
            items.push_back(std::move(under[entry.second]));
    }
    return items;
}

// The name a line gives `path`. md5sum reads the name "-" as standard input: the file named "-"
// is written "./-", which names the same file to every reader.
QByteArray nameInLine(const QString& path)
{
    const QByteArray native = pathToNative(path);
    return native == "-" ? QByteArray("./-") : native;
}

int md5OrThrow(const QStringList& args)
{
    Md5Options o;
    if (const int status = parseArguments(args, &o); status >= 0)
        return status;

    std::vector<Item> items = itemsOf(o);
    std::vector<QString> paths;
    std::vector<std::size_t> itemOf;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (!items[i].unlisted) {
            paths.push_back(items[i].path);
            itemOf.push_back(i);
        }
    }
    std::vector<std::optional<Expected<Md5Bytes>>> digests(items.size());
    MultiDigestOptions options;
    options.threads = o.jobs;
    options.locate = [&](std::size_t id, const QString& path) {
        const Item& item = items[itemOf[id]];
        if (item.root)
            return FileBeneath{item.root->fd(), item.relative, FileBeneath::Folders::NoLinks};
        return FileBeneath{AT_FDCWD, pathToNative(path), FileBeneath::Folders::Followed};
    };
    MultiDigester(options).digestAll(paths, [&](std::size_t id, Expected<Md5Bytes> digest) {
        digests[itemOf[id]].emplace(std::move(digest));
    });

    // A file the machine could not open for want of descriptors or memory says nothing about
    // that file: no list is printed rather than one with a file wrongly named unreadable.
    for (const auto& digest : digests) {
        if (digest && !*digest && digest->failure().kind == Failure::Kind::System
            && isMachineLimit(digest->failure().error)) {
            std::fprintf(stderr, "concordix-cli md5: the digests could not be made: %s\n",
                         reasonText(digest->failure()).constData());
            return 2;
        }
    }

    int status = 0;
    int writeError = 0; // the first a write of standard output met
    for (std::size_t i = 0; i < items.size(); ++i) {
        const Item& item = items[i];
        if (item.unlisted) {
            std::fflush(stdout);
            std::fprintf(stderr, "concordix-cli md5: cannot list %s: %s\n",
                         shownName(pathToNative(item.path)).constData(), reasonText(*item.unlisted).constData());
            status = 1;
            continue;
        }
        const Expected<Md5Bytes>& digest = *digests[i];
        if (!digest) {
            std::fflush(stdout);
            std::fprintf(stderr, "concordix-cli md5: %s: %s\n", shownName(pathToNative(item.path)).constData(),
                         reasonText(digest.failure()).constData());
            status = 1;
            continue;
        }
        const QByteArray line = md5sumLine(*digest, nameInLine(item.path));
        if (std::fwrite(line.constData(), 1, std::size_t(line.size()), stdout) != std::size_t(line.size())
            && writeError == 0)
            writeError = errno;
    }
    if (std::fflush(stdout) != 0 && writeError == 0)
        writeError = errno;
    if (writeError != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "concordix-cli md5: cannot write the digests to standard output: %s\n",
                     writeError != 0 ? std::strerror(writeError) : "a write failed");
        return 2;
    }
    return status;
}

} // namespace

int cmdMd5(const QStringList& args)
{
    return runCommand("md5", "the digests could not be made", md5OrThrow, args);
}

} // namespace concordix::cli
