#pragma once
// Fixtures shared by the core file-service tests: scratch folders that can hold anything (names
// that are not UTF-8, trees deeper than PATH_MAX, folders without permissions), raw file access
// on native bytes, md5sum as an oracle, and child processes that hold locks or run as another user.
//
// Everything here goes straight to POSIX on purpose: the tests must not trust the code under test
// to build their fixtures or to read back what it wrote.

#include <QByteArray>
#include <QByteArrayList>
#include <QFile>
#include <QDir>
#include <QProcess>
#include <QRandomGenerator>
#include <QStringList>
#include <QTemporaryDir>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <stdio.h> // renameat2

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <set>
#include <thread>
#include <utility>

namespace testsupport {

// A fresh folder removed with everything below it, also trees that QDir cannot remove (too deep,
// names that are not UTF-8, folders the owner locked itself out of).
class Scratch
{
public:
    Scratch() { m_dir.setAutoRemove(false); }
    ~Scratch()
    {
        if (!m_dir.isValid())
            return;
        QProcess::execute(QStringLiteral("chmod"), {QStringLiteral("-R"), QStringLiteral("u+rwX"), m_dir.path()});
        QProcess::execute(QStringLiteral("rm"), {QStringLiteral("-rf"), m_dir.path()});
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    bool isValid() const { return m_dir.isValid(); }
    QByteArray path() const { return m_dir.path().toUtf8(); }
    QByteArray path(const QByteArray& relative) const { return path() + '/' + relative; }

private:
    QTemporaryDir m_dir;
};

// openat() one component at a time, so paths of any length open; `flags` apply to the last one.
inline int openDeep(const QByteArray& path, int flags, mode_t mode = 0)
{
    QByteArrayList parts = path.split('/');
    int dir = ::open(path.startsWith('/') ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return -1;
    while (!parts.isEmpty() && parts.last().isEmpty())
        parts.removeLast();
    for (qsizetype i = 0; i < parts.size(); ++i) {
        if (parts[i].isEmpty())
            continue;
        const bool last = i == parts.size() - 1;
        const int next = ::openat(dir, parts[i].constData(),
                                  last ? flags | O_CLOEXEC : O_PATH | O_DIRECTORY | O_CLOEXEC, mode);
        const int saved = errno;
        ::close(dir);
        errno = saved;
        if (next < 0)
            return -1;
        dir = next;
    }
    return dir;
}

inline bool writeAllTo(int fd, const QByteArray& data)
{
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + done, size_t(data.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

inline bool writeFile(const QByteArray& path, const QByteArray& content, mode_t mode = 0644)
{
    const int fd = openDeep(path, O_WRONLY | O_CREAT | O_TRUNC, mode);
    if (fd < 0)
        return false;
    const bool ok = writeAllTo(fd, content);
    return ::close(fd) == 0 && ok;
}

// Every record of `csv` (UTF-8) as an independent reader sees it: Python's csv module, each field
// hex-encoded on the way back so line breaks inside fields survive. Empty when python3 failed.
inline QList<QStringList> readCsvWithPython(const QByteArray& csv)
{
    QProcess py;
    py.start(QStringLiteral("python3"),
             {QStringLiteral("-c"),
              QStringLiteral("import csv,io,sys\n"
                             "data=sys.stdin.buffer.read().decode('utf-8')\n"
                             "for rec in csv.reader(io.StringIO(data, newline='')):\n"
                             "  print(' '.join(f.encode('utf-8').hex() or '-' for f in rec))\n")});
    py.write(csv);
    py.closeWriteChannel();
    if (!py.waitForFinished(30000) || py.exitCode() != 0)
        return {};
    QList<QStringList> out;
    for (const QByteArray& line : py.readAllStandardOutput().split('\n')) {
        if (line.isEmpty())
            continue;
        QStringList fields;
        for (const QByteArray& hex : line.split(' '))
            fields.append(hex == "-" ? QString() : QString::fromUtf8(QByteArray::fromHex(hex)));
        out.append(fields);
    }
    return out;
}

// A file of `size` bytes, all of them a hole (sparse): big files made in no time and no space.
inline bool makeSparseFile(const QByteArray& path, off_t size)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool ok = ::ftruncate(fd, size) == 0;
    return ::close(fd) == 0 && ok;
}

// The whole content, or a null array when the file cannot be read.
inline QByteArray readFile(const QByteArray& path)
{
    const int fd = openDeep(path, O_RDONLY);
    if (fd < 0)
        return QByteArray();
    QByteArray out("");
    char buf[1 << 16];
    while (true) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ::close(fd);
            return QByteArray();
        }
        if (n == 0)
            break;
        out.append(buf, n);
    }
    ::close(fd);
    return out;
}

inline bool makeFolder(const QByteArray& path, mode_t mode = 0755)
{
    const qsizetype slash = path.lastIndexOf('/');
    const int parent = openDeep(slash <= 0 ? QByteArray(slash == 0 ? "/" : ".") : path.left(slash),
                                O_PATH | O_DIRECTORY);
    if (parent < 0)
        return false;
    const bool ok = ::mkdirat(parent, path.mid(slash + 1).constData(), mode) == 0;
    ::close(parent);
    return ok;
}

// Content that differs at every offset, so a block written twice or skipped changes the digest.
inline QByteArray patternBytes(qsizetype size, quint32 seed)
{
    QByteArray out(size, Qt::Uninitialized);
    QRandomGenerator gen(seed);
    qsizetype i = 0;
    for (; i + 4 <= size; i += 4) {
        const quint32 v = gen.generate();
        memcpy(out.data() + i, &v, 4);
    }
    for (; i < size; ++i)
        out[i] = char(gen.generate());
    return out;
}

// md5sum's digest of the file (lower case), read through a descriptor so that any name works.
// Empty when md5sum fails.
inline QByteArray md5sumOf(const QByteArray& path)
{
    const int fd = openDeep(path, O_RDONLY);
    if (fd < 0)
        return QByteArray();
    QProcess p;
    p.setChildProcessModifier([fd] { ::dup2(fd, STDIN_FILENO); });
    p.start(QStringLiteral("md5sum"), {QStringLiteral("-")});
    const bool finished = p.waitForFinished(-1);
    ::close(fd);
    if (!finished || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return QByteArray();
    return p.readAllStandardOutput().left(32);
}

// Forks; the child runs `body(writeFd)` and exits with its result. Whatever the child writes to
// `writeFd` comes back in `output`. Returns the exit status, or 128 + signal number.
inline int runInChild(const std::function<int(int writeFd)>& body, QByteArray* output = nullptr)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return -1;
    const pid_t pid = ::fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        ::close(fds[0]);
        ::_exit(body(fds[1]));
    }
    ::close(fds[1]);
    QByteArray out;
    char buf[4096];
    while (true) {
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        out.append(buf, n);
    }
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (output)
        *output = out;
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

// In a child: become the unprivileged user "nobody", so permission bits apply even when the tests
// run as root. Already unprivileged: nothing to do.
inline bool becomeNobody()
{
    if (::geteuid() != 0)
        return true;
    return ::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0;
}

// A user id that no process on the machine has and no account names (from 60000 up), or 0 when
// none is free. A per-user limit such as RLIMIT_NPROC counts every process of its user on the
// machine, so a test that lowers it must not share an id like nobody's with other processes.
inline uid_t unusedUid()
{
    std::set<uid_t> used;
    const auto note = [&](const QByteArray& field) {
        bool ok = false;
        const uint id = field.toUInt(&ok);
        if (ok)
            used.insert(uid_t(id));
    };
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile status(QStringLiteral("/proc/%1/status").arg(pid));
        if (!status.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("Uid:")) {
                for (const QByteArray& field : line.mid(4).simplified().split(' '))
                    note(field);
            }
        }
    }
    QFile passwd(QStringLiteral("/etc/passwd"));
    if (passwd.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : passwd.readAll().split('\n'))
            note(line.split(':').value(2));
    }
    for (uid_t uid = 60000; uid < 65534; ++uid) {
        if (!used.count(uid))
            return uid;
    }
    return 0;
}

// Drops root for the rest of a child process, to the unused id `uid` (user and group).
inline bool becomeUser(uid_t uid)
{
    if (::geteuid() != 0)
        return true;
    return uid != 0 && ::setgroups(0, nullptr) == 0 && ::setgid(gid_t(uid)) == 0 && ::setuid(uid) == 0;
}

// What a command run by runWith did.
struct Run
{
    bool finished = false;
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// A shell word that expands to exactly `bytes` (every byte written as an octal escape; the
// sentinel keeps a trailing newline from being stripped by the command substitution).
inline QByteArray shellAssign(const QByteArray& variable, const QByteArray& bytes)
{
    QByteArray escaped;
    for (char c : bytes)
        escaped += '\\' + QByteArray::number(uchar(c), 8).rightJustified(3, '0');
    return variable + "=$(printf '" + escaped + "x'); " + variable + "=${" + variable + "%x}\n";
}

// Runs `program` (a shell command line) with the given raw-byte arguments in `cwd`, through sh so
// no argument is re-encoded on the way; as "nobody" when asked. A run longer than five minutes is
// killed and reported unfinished.
inline Run runWith(const QByteArray& program, const QByteArrayList& args, const QByteArray& cwd,
                   bool asNobody = false)
{
    QByteArray script;
    QByteArray call = "exec " + program;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QByteArray var = "a" + QByteArray::number(i);
        script += shellAssign(var, args[i]);
        call += " \"$" + var + "\"";
    }
    script += call + '\n';

    QProcess p;
    p.setWorkingDirectory(QString::fromUtf8(cwd));
    if (asNobody)
        p.setChildProcessModifier([] {
            if (!becomeNobody())
                ::_exit(126);
        });
    p.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QString::fromLatin1(script)});
    Run r;
    r.finished = p.waitForFinished(300000);
    if (!r.finished) {
        p.kill();
        p.waitForFinished();
    }
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

// Another process holding an flock() on a file for as long as this object lives.
class HeldLock
{
public:
    HeldLock(const QByteArray& path, int operation)
    {
        int ready[2];
        int release[2];
        if (::pipe2(ready, O_CLOEXEC) != 0)
            return;
        if (::pipe2(release, O_CLOEXEC) != 0) {
            ::close(ready[0]);
            ::close(ready[1]);
            return;
        }
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(ready[0]);
            ::close(release[1]);
            const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            const char ok = (fd >= 0 && ::flock(fd, operation) == 0) ? 'L' : 'E';
            (void)!::write(ready[1], &ok, 1);
            char c;
            while (::read(release[0], &c, 1) < 0 && errno == EINTR) {
            }
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        m_release = release[1];
        char c = 0;
        while (::read(ready[0], &c, 1) < 0 && errno == EINTR) {
        }
        ::close(ready[0]);
        m_held = c == 'L';
    }
    ~HeldLock() { release(); }
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;

    bool held() const { return m_held; }
    void release()
    {
        if (m_release >= 0) {
            ::close(m_release);
            m_release = -1;
        }
        if (m_pid > 0) {
            int status;
            while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
            }
            m_pid = -1;
        }
        m_held = false;
    }

private:
    pid_t m_pid = -1;
    int m_release = -1;
    bool m_held = false;
};

// Another process that opens a FIFO for writing and so waits in open() until some reader opens
// it. Whoever opens the FIFO for reading, even non-blocking, releases it: the clearest evidence
// that code under test opened the FIFO.
class BlockedFifoWriter
{
public:
    explicit BlockedFifoWriter(const QByteArray& fifo) : m_fifo(fifo)
    {
        m_pid = ::fork();
        if (m_pid == 0) {
            const int fd = ::open(fifo.constData(), O_WRONLY | O_CLOEXEC);
            ::_exit(fd >= 0 ? 0 : 1);
        }
    }
    ~BlockedFifoWriter() { release(); }
    BlockedFifoWriter(const BlockedFifoWriter&) = delete;
    BlockedFifoWriter& operator=(const BlockedFifoWriter&) = delete;

    bool started() const { return m_pid > 0; }

    // True while the writer still waits in open() (given time to get there).
    bool stillBlocked(int settleMs = 300)
    {
        ::usleep(useconds_t(settleMs) * 1000);
        int status = 0;
        return m_pid > 0 && ::waitpid(m_pid, &status, WNOHANG) == 0;
    }

    // Opens the FIFO for reading so the writer goes, and reaps it.
    void release()
    {
        if (m_pid <= 0)
            return;
        const int fd = ::open(m_fifo.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        int status = 0;
        while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (fd >= 0)
            ::close(fd);
        m_pid = -1;
    }

private:
    QByteArray m_fifo;
    pid_t m_pid = -1;
};

// Builds a tree of test fixtures under `root`, one entry a line. Names and contents are raw bytes
// (any name the file system takes, UTF-8 or not); there are no escapes.
//
//   line    := [side ":"] path form
//   side    := "s" | "d" | "b"          under root/s, root/d, or both; no side: under root itself
//   form    := "=" content              a file holding content (any bytes, also "=", "->", "|")
//            | "->" target              a symbolic link to target, as written (any bytes)
//            | "|fifo"                  a FIFO
//            | "/"                      a folder
//            | "/ " octal               a folder given that mode once the whole tree is made
//            | (nothing)                a file holding `path` itself, as written in the line
//   content := "#" digits ["+"]         that many bytes of a fixed pattern; "+" changes the last
//            | any other bytes          the bytes themselves
//
// Whichever of "=" and "->" comes first ends the path, so a path holds neither. Missing parent
// folders are made (0755); a folder line for one that exists already is no error.
inline bool makeParentFolders(const QByteArray& path)
{
    const QByteArrayList parts = path.split('/');
    QByteArray at;
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        at += (i ? "/" : "") + parts[i];
        struct stat st {};
        if (!at.isEmpty() && ::lstat(at.constData(), &st) != 0 && !makeFolder(at))
            return false;
    }
    return true;
}

inline QByteArray treeContent(const QByteArray& text)
{
    const bool changeLast = text.endsWith('+');
    const QByteArray digits = text.mid(1, text.size() - 1 - (changeLast ? 1 : 0));
    bool number = text.startsWith('#') && !digits.isEmpty();
    for (char c : digits)
        number = number && c >= '0' && c <= '9';
    if (!number)
        return text;
    const qsizetype size = digits.toLongLong();
    QByteArray bytes = patternBytes(size, 1234);
    if (changeLast && size > 0)
        bytes[size - 1] = char(bytes[size - 1] ^ 0x5A);
    return bytes;
}

inline bool makeTreeEntry(const QByteArray& base, const QByteArray& entry)
{
    const qsizetype eq = entry.indexOf('=');
    const qsizetype arrow = entry.indexOf("->");
    if (eq >= 0 && (arrow < 0 || eq < arrow)) {
        const QByteArray path = base + entry.left(eq);
        return makeParentFolders(path) && writeFile(path, treeContent(entry.mid(eq + 1)));
    }
    if (arrow >= 0) {
        const QByteArray path = base + entry.left(arrow);
        return makeParentFolders(path) && ::symlink(entry.mid(arrow + 2).constData(), path.constData()) == 0;
    }
    if (entry.endsWith("|fifo")) {
        const QByteArray path = base + entry.chopped(5);
        return makeParentFolders(path) && ::mkfifo(path.constData(), 0644) == 0;
    }
    if (entry.endsWith('/'))
        return makeParentFolders(base + entry + 'x');
    return makeParentFolders(base + entry) && writeFile(base + entry, entry);
}

inline bool buildTree(const QByteArray& root, const QByteArrayList& lines)
{
    QList<std::pair<QByteArray, mode_t>> modes;
    for (const QByteArray& line : lines) {
        const QByteArray side = line.size() >= 2 && line[1] == ':' && QByteArray("sdb").contains(line[0])
            ? line.left(1) : QByteArray();
        QByteArrayList bases;
        if (side == "s" || side == "b")
            bases << root + "/s/";
        if (side == "d" || side == "b")
            bases << root + "/d/";
        if (bases.isEmpty())
            bases << root + '/';
        QByteArray entry = side.isEmpty() ? line : line.mid(2);
        std::optional<mode_t> mode;
        const qsizetype space = entry.lastIndexOf("/ ");
        const QByteArray octal = space < 0 ? QByteArray() : entry.mid(space + 2);
        if (!octal.isEmpty() && std::all_of(octal.begin(), octal.end(), [](char c) { return c >= '0' && c <= '7'; })
            && !entry.contains('=') && !entry.contains("->")) {
            mode = mode_t(octal.toUInt(nullptr, 8));
            entry.truncate(space + 1);
        }
        for (const QByteArray& base : bases) {
            if (!makeTreeEntry(base, entry)) {
                qWarning("cannot create %s", line.constData());
                return false;
            }
            if (mode)
                modes.append({base + entry, *mode});
        }
    }
    for (const auto& [path, mode] : modes) {
        if (::chmod(path.constData(), mode) != 0)
            return false;
    }
    return true;
}

// Applies "path:octal" modes, paths relative to `root`, in order (a folder closed first would
// keep the next ones from being reached).
inline bool applyModes(const QByteArray& root, const QByteArrayList& modes)
{
    for (const QByteArray& m : modes) {
        const qsizetype colon = m.lastIndexOf(':');
        if (::chmod((root + '/' + m.left(colon)).constData(), mode_t(m.mid(colon + 1).toUInt(nullptr, 8))) != 0)
            return false;
    }
    return true;
}

// A scratch folder holding a source "s" and a destination "d", both made even when empty, and
// whatever else buildTree lines name.
struct Tree
{
    Scratch scratch;

    QByteArray root() const { return scratch.path(); }
    QByteArray source() const { return scratch.path("s"); }
    QByteArray destination() const { return scratch.path("d"); }

    bool build(const QByteArrayList& lines)
    {
        return scratch.isValid() && makeFolder(source()) && makeFolder(destination()) && buildTree(root(), lines);
    }
};

// The value the copy's mark holds for the file at `path`: a run id, a space, the file's inode
// number and, where the file system keeps it, a space and its birth time (seconds "." nine digits
// of nanoseconds). Empty when the file cannot be looked at.
inline QByteArray copyMarkFor(const QByteArray& path, const QByteArray& runId = "0123456789abcdef0123456789abcdef")
{
    struct statx stx {};
    if (::statx(AT_FDCWD, path.constData(), AT_SYMLINK_NOFOLLOW, STATX_INO | STATX_BTIME, &stx) != 0)
        return QByteArray();
    QByteArray value = runId + ' ' + QByteArray::number(quint64(stx.stx_ino));
    if (stx.stx_mask & STATX_BTIME)
        value += ' ' + QByteArray::number(qint64(stx.stx_btime.tv_sec)) + '.'
               + QByteArray::number(stx.stx_btime.tv_nsec).rightJustified(9, '0');
    return value;
}

// Sets the copy's mark "user.concordix.temporary" on `path` (never through a link) with `value`.
inline bool setCopyMark(const QByteArray& path, const QByteArray& value)
{
    return !value.isEmpty()
        && ::lsetxattr(path.constData(), "user.concordix.temporary", value.constData(), std::size_t(value.size()), 0) == 0;
}

// Marks the file at `path` as the copy marks its own temporaries: a dead writer's temporary, once
// no lock is held on it.
inline bool markAsCopyTemporary(const QByteArray& path)
{
    return setCopyMark(path, copyMarkFor(path));
}

// The names of the extended attributes of `path` (the entry itself, never a link's target).
inline QByteArrayList attributeNames(const QByteArray& path)
{
    QByteArray names(65536, '\0');
    const ssize_t n = ::llistxattr(path.constData(), names.data(), std::size_t(names.size()));
    if (n <= 0)
        return {};
    names.resize(n - 1);
    return names.split('\0');
}

// Exchanges the entries `a` and `b` (renameat2 RENAME_EXCHANGE) again and again on a thread of its
// own until stopped or destroyed; both are back in place afterwards. For races with a run that
// opens one of them meanwhile.
class Swapper
{
public:
    Swapper(QByteArray a, QByteArray b) : m_a(std::move(a)), m_b(std::move(b))
    {
        m_thread = std::thread([this] {
            while (!m_stop.load()) {
                if (::renameat2(AT_FDCWD, m_a.constData(), AT_FDCWD, m_b.constData(), RENAME_EXCHANGE) == 0)
                    m_swaps.fetch_add(1);
                std::this_thread::yield();
            }
        });
    }
    ~Swapper() { stop(); }
    Swapper(const Swapper&) = delete;
    Swapper& operator=(const Swapper&) = delete;
    // Stops, and leaves both entries as they were at the start.
    void stop()
    {
        if (!m_thread.joinable())
            return;
        m_stop.store(true);
        m_thread.join();
        if (m_swaps.load() % 2 == 1)
            ::renameat2(AT_FDCWD, m_a.constData(), AT_FDCWD, m_b.constData(), RENAME_EXCHANGE);
    }
    long swaps() const { return m_swaps.load(); }

private:
    QByteArray m_a, m_b;
    std::atomic<bool> m_stop{false};
    std::atomic<long> m_swaps{0};
    std::thread m_thread;
};

// Names in a folder, "." and ".." left out, sorted bytewise.
inline QByteArrayList folderEntries(const QByteArray& folder)
{
    QByteArrayList out;
    const int fd = openDeep(folder, O_RDONLY | O_DIRECTORY);
    if (fd < 0)
        return out;
    DIR* d = ::fdopendir(fd);
    if (!d) {
        ::close(fd);
        return out;
    }
    while (dirent* e = ::readdir(d)) {
        const QByteArray name(e->d_name);
        if (name != "." && name != "..")
            out.append(name);
    }
    ::closedir(d);
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace testsupport
