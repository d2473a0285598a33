#include "Commands.h"
#include "Options.h"
#include "Records.h"

#include "core/FileCopy.h"
#include "core/FileSystem.h"
#include "core/FolderVerifier.h"
#include "core/FolderWalk.h"
#include "core/Manifest.h"
#include "core/Md5Multi.h"
#include "core/PathCodec.h"
#include "core/StopSignals.h"

#include <QHash>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <vector>

namespace concordix::cli {

namespace {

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
    "\n"
    "Names are relative to DIR (-C), else to the current folder. A name that could leave DIR\n"
    "by its text (an absolute name, or one with a \"..\" part) is refused: named with its line\n"
    "number on standard error, not read, and the exit status is 1. So a manifest from elsewhere\n"
    "cannot make this command read outside the folder it was asked to check. Links on the way\n"
    "and a link to a file are followed, as `verify` follows them.\n"
    "\n"
    "Options:\n"
    "  -C, --directory DIR  take the names relative to DIR\n"
    "      --extra          also report the files under DIR (sub-folders included, links to\n"
    "                       folders not entered) that no MANIFEST names; a MANIFEST that lies\n"
    "                       under DIR is not reported\n"
    "      --allow-outside  read names that leave DIR as well (an absolute name as it is)\n"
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

struct CheckOptions
{
    bool extra = false;
    bool null = false;
    bool allowOutside = false;
    int jobs = 0;
    QString folder; // empty: the current folder
    QStringList manifests;
};

const CommandLine kCheck{"check", kCheckUsage};

// Returns -1 when the arguments are good, else the exit status to leave with.
int parseArguments(const QStringList& args, CheckOptions* o)
{
    bool folderGiven = false;
    const Option directory{"directory", 'C', "folder", [&](const QString& value) {
                               o->folder = value;
                               folderGiven = true;
                               return QByteArray();
                           }};
    const std::vector<Option> options{directory, flagOption("extra", 0, &o->extra),
                                      flagOption("allow-outside", 0, &o->allowOutside),
                                      flagOption("null", '0', &o->null), jobsOption(&o->jobs)};
    if (const int status = parseOptions(kCheck, args, options, &o->manifests); status >= 0)
        return status;
    if (folderGiven && o->folder.isEmpty())
        return usageError(kCheck, "the folder of -C is empty");
    if (o->manifests.isEmpty())
        return usageError(kCheck, "no MANIFEST named (\"-\" reads standard input)");
    return -1;
}

// One file to read: every manifest line that names it (by its path relative to DIR, however
// spelt) checks the one digest made of it.
struct Named
{
    QString path;            // as opened
    QByteArray recordName;   // as the first line naming it writes it
    std::vector<Md5Bytes> expected;
    std::optional<Expected<Md5Bytes>> digest;
};

// True when nothing is there for a check to look at (verify's "missing").
bool isAbsence(const Failure& f)
{
    return f.kind == Failure::Kind::NotRegular
        || (f.kind == Failure::Kind::System && (f.error == ENOENT || f.error == ENOTDIR));
}

bool isShortage(const Failure& f)
{
    return f.kind == Failure::Kind::Cancelled
        || (f.kind == Failure::Kind::System && isMachineLimit(f.error));
}

struct FileKey
{
    dev_t device;
    ino_t inode;
};

QByteArray withoutPrefix(const QByteArray& path, const QByteArray& prefix)
{
    return path.startsWith(prefix) ? path.mid(prefix.size()) : path;
}

int checkOrThrow(const QStringList& args)
{
    CheckOptions o;
    if (const int status = parseArguments(args, &o); status >= 0)
        return status;

    const QString folderText = o.folder.isEmpty() ? QStringLiteral(".") : o.folder;
    {
        auto st = statPath(folderText, true);
        if (!st || !S_ISDIR(st->st_mode)) {
            const QByteArray why = st ? QByteArray("not a folder") : reasonText(st.failure());
            std::fprintf(stderr, "concordix-cli check: %s: %s\n", pathToNative(folderText).constData(),
                         why.constData());
            return 2;
        }
    }
    catchStopSignals();

    std::vector<Named> files;
    QHash<QByteArray, std::size_t> byKey;
    std::vector<FileKey> manifestFiles;
    qint64 malformed = 0;
    qint64 refused = 0;
    const QString prefix = o.folder.isEmpty() ? QString() : FolderVerifier::folderPrefix(o.folder);
    for (const QString& manifest : o.manifests) {
        const QByteArray shown = manifest == QLatin1String("-") ? QByteArray("(standard input)")
                                                                : pathToNative(manifest);
        auto text = readManifest(manifest, [] { return stopSignalCaught() != 0; });
        if (stopSignalCaught())
            return stoppedBySignal("check");
        if (!text) {
            std::fprintf(stderr, "concordix-cli check: cannot read %s: %s\n", shown.constData(),
                         reasonText(text.failure()).constData());
            return 2;
        }
        if (manifest != QLatin1String("-")) {
            if (auto st = statPath(manifest, true))
                manifestFiles.push_back({st->st_dev, st->st_ino});
        }
        const ParsedManifest parsed = parseManifest(*text);
        for (const ManifestError& e : parsed.errors) {
            std::fprintf(stderr, "concordix-cli check: %s:%lld: %s\n", shown.constData(),
                         static_cast<long long>(e.line), e.reason.toLocal8Bit().constData());
        }
        malformed += qint64(parsed.errors.size());
        if (parsed.entries.empty()) {
            std::fprintf(stderr, "concordix-cli check: %s: %s\n", shown.constData(),
                         parsed.errors.empty() ? "empty: no digest line"
                                               : "no well-formed digest line");
            return 2;
        }
        for (const ManifestEntry& entry : parsed.entries) {
            const bool outside = nameLeavesFolder(entry.name);
            if (outside && !o.allowOutside) {
                std::fprintf(stderr, "concordix-cli check: %s:%lld: %s leaves %s: refused "
                                     "(--allow-outside reads it)\n",
                             shown.constData(), static_cast<long long>(entry.line),
                             entry.name.constData(), pathToNative(folderText).constData());
                ++refused;
                continue;
            }
            const bool absolute = entry.name.startsWith('/');
            const QByteArray key = absolute ? entry.name : normalRelativeName(entry.name);
            auto found = byKey.constFind(key);
            if (found == byKey.constEnd()) {
                Named named;
                const QString name = pathFromNative(entry.name);
                named.path = absolute ? name : prefix + name;
                named.recordName = entry.name;
                found = byKey.insert(key, files.size());
                files.push_back(std::move(named));
            }
            files[*found].expected.push_back(entry.digest);
        }
    }

    std::vector<QString> paths;
    paths.reserve(files.size());
    for (const Named& f : files)
        paths.push_back(f.path);
    MultiDigestOptions digestOptions;
    digestOptions.threads = o.jobs;
    MultiDigester(digestOptions).digestAll(
        paths,
        [&](std::size_t id, Expected<Md5Bytes> digest) { files[id].digest.emplace(std::move(digest)); },
        [] { return stopSignalCaught() != 0; });
    if (stopSignalCaught())
        return stoppedBySignal("check");

    std::vector<Record> records;
    VerifyCounts counts;
    for (const Named& f : files) {
        const Expected<Md5Bytes>& digest = *f.digest;
        ++counts.total;
        if (digest) {
            const bool equal = std::all_of(f.expected.begin(), f.expected.end(),
                                           [&](const Md5Bytes& e) { return e == *digest; });
            if (equal) {
                ++counts.equal;
            } else {
                ++counts.differing;
                records.push_back({QByteArrayLiteral("differs"), f.recordName});
            }
            continue;
        }
        const Failure& why = digest.failure();
        if (isShortage(why)) {
            // The machine's fault, not the file's: no verdict rather than a wrong one.
            std::fprintf(stderr, "concordix-cli check: the check could not be done: %s\n",
                         reasonText(why).constData());
            return 2;
        }
        if (isAbsence(why)) {
            ++counts.missing;
            records.push_back({QByteArrayLiteral("missing"), f.recordName});
        } else {
            ++counts.unreadable;
            std::fprintf(stderr, "concordix-cli check: cannot read %s: %s\n",
                         pathToNative(f.path).constData(), reasonText(why).constData());
            records.push_back({QByteArrayLiteral("unreadable"), f.recordName});
        }
    }

    qint64 extraCount = 0;
    if (o.extra) {
        const QString walkRoot = FolderVerifier::folderPrefix(folderText);
        const QByteArray walkPrefix = pathToNative(walkRoot);
        walkFiles(walkRoot, QStringLiteral("*.*"), true,
                  [&](const QString& path) {
                      const QByteArray native = pathToNative(path);
                      const QByteArray rel = withoutPrefix(native, walkPrefix);
                      if (byKey.contains(rel) || isOwnCopyTemporary(path))
                          return stopSignalCaught() == 0;
                      if (auto st = statPath(path, false)) {
                          const bool isManifest = std::any_of(
                              manifestFiles.begin(), manifestFiles.end(), [&](const FileKey& k) {
                                  return k.device == st->st_dev && k.inode == st->st_ino;
                              });
                          if (isManifest)
                              return stopSignalCaught() == 0;
                      }
                      records.push_back({QByteArrayLiteral("extra"), rel});
                      ++extraCount;
                      return stopSignalCaught() == 0;
                  },
                  [&](const QString& folder, const Failure& why) {
                      std::fprintf(stderr, "concordix-cli check: cannot list %s: %s\n",
                                   pathToNative(folder).constData(), reasonText(why).constData());
                      QByteArray rel = withoutPrefix(pathToNative(folder), walkPrefix);
                      records.push_back({QByteArrayLiteral("unreadable"),
                                         rel.isEmpty() ? QByteArrayLiteral("./") : rel});
                      ++counts.unreadableFolders;
                  });
        if (stopSignalCaught())
            return stoppedBySignal("check");
    }

    if (!writeRecords(records, o.null)) {
        std::fputs("concordix-cli check: cannot write the records to standard output\n", stderr);
        return 2;
    }

    const QByteArray summary =
        summaryLine("check", counts, counts.unreadable,
                    o.extra ? std::optional<qint64>(extraCount) : std::nullopt)
        + countPart(counts.unreadableFolders, "folder", "folders", "could not be listed")
        + countPart(malformed, "line", "lines", "malformed")
        + countPart(refused, "name", "names", "refused (outside the folder)");
    std::fprintf(stderr, "%s\n", summary.constData());

    return records.empty() && malformed == 0 && refused == 0 ? 0 : 1;
}

} // namespace

int cmdCheck(const QStringList& args)
{
    return runCommand("check", "the check could not be done", checkOrThrow, args);
}

} // namespace concordix::cli
