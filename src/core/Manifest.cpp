#include "Manifest.h"

#include "FileSystem.h"
#include "PathCodec.h"

#include <QByteArrayList>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace concordix {

namespace {

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// 32 hex digits at `at`; false when there are fewer, or other characters among them.
bool readDigest(const QByteArray& line, qsizetype at, Md5Bytes* digest)
{
    if (line.size() - at < 32)
        return false;
    for (int i = 0; i < 16; ++i) {
        const int high = hexValue(line[at + 2 * i]);
        const int low = hexValue(line[at + 2 * i + 1]);
        if (high < 0 || low < 0)
            return false;
        (*digest)[std::size_t(i)] = std::uint8_t(high << 4 | low);
    }
    return true;
}

bool unescapeName(const QByteArray& text, QByteArray* name)
{
    name->clear();
    name->reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            name->append(text[i]);
            continue;
        }
        if (++i == text.size())
            return false;
        if (text[i] == '\\')
            name->append('\\');
        else if (text[i] == 'n')
            name->append('\n');
        else if (text[i] == 'r')
            name->append('\r');
        else
            return false;
    }
    return true;
}

Failure malformed(const char* reason)
{
    return Failure::invalid(QString(), QString::fromLatin1(reason));
}

} // namespace

Expected<std::optional<ManifestEntry>> parseManifestLine(const QByteArray& line)
{
    qsizetype at = 0;
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t'))
        ++at;
    if (at == line.size() || line[0] == '#')
        return std::optional<ManifestEntry>();
    if (line.indexOf('\0') >= 0)
        return malformed("a NUL byte in the line");
    const bool escaped = line[at] == '\\';
    if (escaped)
        ++at;

    ManifestEntry entry;
    QByteArray nameText;
    const bool bsd = line.mid(at, 4) == "MD5(" || line.mid(at, 5) == "MD5 (";
    if (bsd) {
        // The name may hold ")" itself: the last one closes it, as the digest holds none.
        const qsizetype open = line.indexOf('(', at);
        const qsizetype close = line.lastIndexOf(')');
        qsizetype hex = close + 1;
        while (hex < line.size() && (line[hex] == ' ' || line[hex] == '\t'))
            ++hex;
        bool equals = hex < line.size() && line[hex] == '=';
        for (++hex; equals && hex < line.size() && (line[hex] == ' ' || line[hex] == '\t');)
            ++hex;
        if (close < open || !equals || line.size() - hex != 32 || !readDigest(line, hex, &entry.digest))
            return malformed("not a digest line: 'MD5 (NAME) = ' must be followed by 32 hex digits");
        nameText = line.mid(open + 1, close - open - 1);
    } else {
        if (!readDigest(line, at, &entry.digest))
            return malformed("not a digest line: no 32-digit MD5 digest where the line begins");
        const qsizetype sep = at + 32;
        if (line.size() < sep + 2 || line[sep] != ' ' || (line[sep + 1] != ' ' && line[sep + 1] != '*'))
            return malformed("not a digest line: the digest must be followed by two spaces, or a "
                             "space and '*', then the name");
        nameText = line.mid(sep + 2);
    }
    if (escaped) {
        if (!unescapeName(nameText, &entry.name))
            return malformed("a backslash in the name that is not \\\\, \\n or \\r");
    } else {
        entry.name = nameText;
    }
    if (entry.name.isEmpty())
        return malformed("no file name");
    return std::optional<ManifestEntry>(std::move(entry));
}

ParsedManifest parseManifest(const QByteArray& text)
{
    ParsedManifest out;
    qsizetype start = 0;
    qint64 number = 0;
    while (start < text.size()) {
        qsizetype end = text.indexOf('\n', start);
        if (end < 0)
            end = text.size();
        ++number;
        QByteArray line = text.mid(start, end - start);
        if (line.endsWith('\r'))
            line.chop(1);
        auto parsed = parseManifestLine(line);
        if (!parsed) {
            out.errors.push_back({number, parsed.failure().reason});
        } else if (*parsed) {
            (*parsed)->line = number;
            out.entries.push_back(std::move(**parsed));
        }
        start = end + 1;
    }
    return out;
}

QByteArray md5sumLine(const Md5Bytes& digest, const QByteArray& name)
{
    const bool escape = name.contains('\\') || name.contains('\n') || name.contains('\r');
    QByteArray line;
    line.reserve(name.size() + 40);
    if (escape)
        line.append('\\');
    line.append(md5Hex(digest, false).toLatin1());
    line.append("  ");
    if (!escape) {
        line.append(name);
    } else {
        for (const char c : name) {
            if (c == '\\')
                line.append("\\\\");
            else if (c == '\n')
                line.append("\\n");
            else if (c == '\r')
                line.append("\\r");
            else
                line.append(c);
        }
    }
    line.append('\n');
    return line;
}

bool nameLeavesFolder(const QByteArray& name)
{
    if (name.startsWith('/'))
        return true;
    for (const QByteArray& part : name.split('/'))
        if (part == "..")
            return true;
    return false;
}

QByteArray normalRelativeName(const QByteArray& name)
{
    QByteArray out;
    out.reserve(name.size());
    for (const QByteArray& part : name.split('/')) {
        if (part.isEmpty() || part == ".")
            continue;
        if (!out.isEmpty())
            out.append('/');
        out.append(part);
    }
    return out;
}

Expected<QByteArray> readManifest(const QString& path, const Interrupt& interrupt)
{
    const bool standardInput = path == QLatin1String("-");
    UniqueFd owned;
    int fd = STDIN_FILENO;
    if (!standardInput) {
        // Non-blocking, so that a FIFO with no writer yet does not hold the open itself; the
        // reads below wait for it and still hear the interrupt.
        owned = openLong(pathToNative(path), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (!owned)
            return Failure::fromErrno(path);
        fd = owned.get();
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return Failure::fromErrno(path);
    if (S_ISDIR(st.st_mode))
        return Failure::fromErrno(path, EISDIR);
    const bool waits = !S_ISREG(st.st_mode);

    QByteArray text;
    char buffer[1 << 16];
    for (;;) {
        if (interrupt && interrupt())
            return Failure::cancelled(path);
        if (waits) {
            // A FIFO that never had a writer shows neither data nor a hang-up: it is waited for.
            pollfd p{fd, POLLIN, 0};
            const int ready = ::poll(&p, 1, 100);
            if (ready < 0 && errno != EINTR)
                return Failure::fromErrno(path);
            if (ready <= 0)
                continue;
        }
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            return Failure::fromErrno(path);
        }
        if (n == 0)
            break;
        text.append(buffer, n);
    }
    return text;
}

} // namespace concordix
