#include "Commands.h"
#include "Options.h"
#include "Records.h"

#include "core/DestinationOnly.h"
#include "core/FileSystem.h"
#include "core/FolderVerifier.h"
#include "core/Manifest.h"
#include "core/Md5Multi.h"
#include "core/PathCodec.h"
#include "core/StopSignals.h"
#include "core/TreeRoot.h"
#include "core/VerifyRun.h"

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

struct CheckOptions
{
    bool extra = false;
    bool null = false;
    bool allowOutside = false;
    bool cached = false;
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
                                      flagOption("cached", 0, &o->cached),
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
    QByteArray key;          // relative to DIR, normalised (absolute names as they are)
    bool outside = false;    // leaves DIR by its text (read only with --allow-outside)
    std::vector<Md5Bytes> expected;
    std::optional<Expected<Md5Bytes>> digest;
};

// True when nothing is there for a check to look at (verify's "missing").
bool isMissing(const Failure& f)
{
    return f.kind == Failure::Kind::NotRegular || f.isAbsence();
}

struct FileKey
{
    dev_t device;
    ino_t inode;
};

// One check, in the order it runs: DIR opened once, the manifests read, the files they name
// digested beneath DIR, the verdicts, the extras, the report.
class Check
{
public:
    explicit Check(const CheckOptions& o)
        : m_o(o),
          m_folderText(o.folder.isEmpty() ? QStringLiteral(".") : o.folder),
          m_prefix(o.folder.isEmpty() ? QString() : FolderVerifier::folderPrefix(o.folder))
    {
    }

    int run()
    {
        if (const int status = openFolder(); status >= 0)
            return status;
        catchStopSignals();
        for (const QString& manifest : m_o.manifests) {
            if (const int status = readOneManifest(manifest); status >= 0)
                return status;
        }
        digestNamed();
        if (stopSignalCaught())
            return stoppedBySignal("check");
        if (const int status = judgeNamed(); status >= 0)
            return status;
        if (m_o.extra) {
            listExtras();
            if (stopSignalCaught())
                return stoppedBySignal("check");
        }
        return report();
    }

private:
    // DIR is opened once: every name is then resolved beneath this descriptor, never from the
    // folder's text again.
    int openFolder()
    {
        auto root = TreeRoot::open(m_folderText);
        if (!root) {
            const QByteArray why = root.failure().error == ENOTDIR ? QByteArray("not a folder")
                                                                   : reasonText(root.failure());
            std::fprintf(stderr, "concordix-cli check: %s: %s\n", shownName(pathToNative(m_folderText)).constData(),
                         why.constData());
            return 2;
        }
        m_root = *root;
        return -1;
    }

    int readOneManifest(const QString& manifest)
    {
        const QByteArray shown = manifest == QLatin1String("-") ? QByteArray("(standard input)")
                                                                : shownName(pathToNative(manifest));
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
                m_manifestFiles.push_back({st->st_dev, st->st_ino});
        }
        const ParsedManifest parsed = parseManifest(*text);
        for (const ManifestError& e : parsed.errors) {
            std::fprintf(stderr, "concordix-cli check: %s:%lld: %s\n", shown.constData(),
                         static_cast<long long>(e.line), e.reason.toLocal8Bit().constData());
        }
        m_malformed += qint64(parsed.errors.size());
        if (parsed.entries.empty()) {
            std::fprintf(stderr, "concordix-cli check: %s: %s\n", shown.constData(),
                         parsed.errors.empty() ? "empty: no digest line"
                                               : "no well-formed digest line");
            return 2;
        }
        for (const ManifestEntry& entry : parsed.entries)
            addEntry(shown, entry);
        return -1;
    }

    void addEntry(const QByteArray& shown, const ManifestEntry& entry)
    {
        const bool outside = nameLeavesFolder(entry.name);
        if (outside && !m_o.allowOutside) {
            std::fprintf(stderr, "concordix-cli check: %s:%lld: %s leaves %s: refused "
                                 "(--allow-outside reads it)\n",
                         shown.constData(), static_cast<long long>(entry.line),
                         shownName(entry.name).constData(), shownName(pathToNative(m_folderText)).constData());
            ++m_refused;
            return;
        }
        const bool absolute = entry.name.startsWith('/');
        const QByteArray key = absolute ? entry.name : normalRelativeName(entry.name);
        auto found = m_byKey.constFind(key);
        if (found == m_byKey.constEnd()) {
            Named named;
            const QString name = pathFromNative(entry.name);
            named.path = absolute ? name : m_prefix + name;
            named.recordName = entry.name;
            named.key = key;
            named.outside = outside;
            found = m_byKey.insert(key, m_files.size());
            m_files.push_back(std::move(named));
        }
        m_files[*found].expected.push_back(entry.digest);
    }

    // Where a name is opened from. Beneath DIR's descriptor, links followed only while they stay
    // beneath it (openat2 RESOLVE_BENEATH): a link out of DIR is refused with a reason, even one
    // swapped in while the check runs. With --allow-outside a name is opened as the text says,
    // links followed wherever they lead.
    FileBeneath locate(const Named& f) const
    {
        if (m_o.allowOutside)
            return FileBeneath{AT_FDCWD, pathToNative(f.path), FileBeneath::Folders::Followed};
        return FileBeneath{m_root->fd(), f.key, FileBeneath::Folders::Beneath};
    }

    void digestNamed()
    {
        std::vector<QString> paths;
        paths.reserve(m_files.size());
        for (const Named& f : m_files)
            paths.push_back(f.path);
        MultiDigestOptions digestOptions;
        digestOptions.threads = m_o.jobs;
        digestOptions.locate = [this](std::size_t id, const QString&) { return locate(m_files[id]); };
        // Every file checked is taken for a copy: the medium is what a check is about.
        digestOptions.isCopy = [](std::size_t) { return true; };
        digestOptions.copyRead = m_o.cached ? ReadMode::Cached : ReadMode::FromDevice;
        digestOptions.copySummary = &m_howRead;
        MultiDigester(digestOptions).digestAll(
            paths,
            [&](std::size_t id, Expected<Md5Bytes> digest) { m_files[id].digest.emplace(std::move(digest)); },
            [] { return stopSignalCaught() != 0; });
    }

    // Returns -1, or 2 when the machine could not give the run what it needed.
    int judgeNamed()
    {
        for (const Named& f : m_files) {
            const Expected<Md5Bytes>& digest = *f.digest;
            ++m_counts.total;
            if (digest) {
                const bool equal = std::all_of(f.expected.begin(), f.expected.end(),
                                               [&](const Md5Bytes& e) { return e == *digest; });
                if (equal) {
                    ++m_counts.equal;
                } else {
                    ++m_counts.differing;
                    m_records.push_back({rejectKindWord(RejectKind::Differs), f.recordName});
                }
                continue;
            }
            const Failure& why = digest.failure();
            if (why.isShortage() || why.kind == Failure::Kind::Cancelled) {
                // The machine's fault, not the file's: no verdict rather than a wrong one.
                std::fprintf(stderr, "concordix-cli check: the check could not be done: %s\n",
                             reasonText(why).constData());
                return 2;
            }
            if (isMissing(why)) {
                ++m_counts.missing;
                m_records.push_back({rejectKindWord(RejectKind::Missing), f.recordName});
            } else {
                ++m_counts.unreadable;
                std::fprintf(stderr, "concordix-cli check: cannot read %s: %s\n",
                             shownName(pathToNative(f.path)).constData(), reasonText(why).constData());
                m_records.push_back({rejectKindWord(RejectKind::Unreadable), f.recordName});
            }
        }
        return -1;
    }

    // The files under DIR that no manifest names, by the listing verify --extra uses (the copy's
    // temporaries left out); the manifests themselves are not extra.
    void listExtras()
    {
        std::vector<QByteArray> known;
        known.reserve(std::size_t(m_byKey.size()));
        for (auto it = m_byKey.constBegin(); it != m_byKey.constEnd(); ++it)
            known.push_back(it.key());
        std::sort(known.begin(), known.end());
        const auto isManifest = [&](const QByteArray& rel) {
            const auto st = m_root->statBeneath(rel, false);
            return st && std::any_of(m_manifestFiles.begin(), m_manifestFiles.end(), [&](const FileKey& k) {
                       return k.device == st->st_dev && k.inode == st->st_ino;
                   });
        };
        const DestinationOnly found = filesNotKnown(*m_root, true, known, {},
                                                    [] { return stopSignalCaught() != 0; },
                                                    m_manifestFiles.empty() ? std::function<bool(const QByteArray&)>()
                                                                            : isManifest);
        for (const QByteArray& rel : found.files)
            m_records.push_back({rejectKindWord(RejectKind::Extra), rel});
        m_extraCount = qint64(found.files.size());
        for (const auto& [rel, why] : found.unlisted) {
            std::fprintf(stderr, "concordix-cli check: cannot list %s: %s\n",
                         shownName(pathToNative(m_root->shown(pathFromNative(rel)))).constData(),
                         reasonText(why).constData());
            m_records.push_back({rejectKindWord(RejectKind::Unreadable), rel.isEmpty() ? QByteArrayLiteral("./") : rel});
            ++m_counts.unreadableFolders;
        }
    }

    int report()
    {
        if (!writeRecords(m_records, m_o.null)) {
            std::fputs("concordix-cli check: cannot write the records to standard output\n", stderr);
            return 2;
        }
        const QByteArray summary =
            summaryLine("check", m_counts, m_counts.unreadable,
                        m_o.extra ? std::optional<qint64>(m_extraCount) : std::nullopt)
            + countPart(m_counts.unreadableFolders, "folder", "folders", "could not be listed")
            + countPart(m_malformed, "line", "lines", "malformed")
            + countPart(m_refused, "name", "names", "refused (outside the folder)");
        std::fprintf(stderr, "%s\n", summary.constData());
        for (const QString& line : m_howRead.lines())
            std::fprintf(stderr, "concordix-cli check: %s\n", line.toLocal8Bit().constData());
        return m_records.empty() && m_malformed == 0 && m_refused == 0 ? 0 : 1;
    }

    const CheckOptions& m_o;
    ReadSummary m_howRead; // the files digested whole
    const QString m_folderText;
    const QString m_prefix;
    TreeRootPtr m_root;
    std::vector<Named> m_files;
    QHash<QByteArray, std::size_t> m_byKey;
    std::vector<FileKey> m_manifestFiles;
    qint64 m_malformed = 0;
    qint64 m_refused = 0;
    std::vector<Record> m_records;
    VerifyCounts m_counts;
    qint64 m_extraCount = 0;
};

int checkOrThrow(const QStringList& args)
{
    CheckOptions o;
    if (const int status = parseArguments(args, &o); status >= 0)
        return status;
    return Check(o).run();
}

} // namespace

int cmdCheck(const QStringList& args)
{
    return runCommand("check", "the check could not be done", checkOrThrow, args);
}

} // namespace concordix::cli
