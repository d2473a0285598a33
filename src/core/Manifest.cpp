#include "Manifest.h"

#include "FileSystem.h"
#include "PathCodec.h"

#include <QByteArrayList>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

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

Failure tooLong()
{
    return malformed("the line is longer than a file name can be");
}

} // namespace

ManifestLine parseManifestLine(const QByteArray& line)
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
    if (entry.name.size() > kManifestNameMax)
        return tooLong();
    // "a/" would open as "a" once its empty part is dropped: a file checked under the name of a
    // folder. A folder has no digest of its own, so the line is wrong whatever "a" is.
    if (entry.name.endsWith('/'))
        return malformed("the name ends in \"/\": a folder has no digest");
    return std::optional<ManifestEntry>(std::move(entry));
}

namespace {

// Cuts a stream of bytes into lines without its line ends (LF, or CR LF) and numbers them,
// holding at most kManifestLineMax bytes of one: of a longer line only its end is looked for.
class LineSplitter
{
public:
    explicit LineSplitter(const std::function<void(qint64, ManifestLine)>& each) : m_each(each) {}

    void feed(const char* data, qsizetype size)
    {
        while (size > 0) {
            const char* end = static_cast<const char*>(std::memchr(data, '\n', std::size_t(size)));
            const qsizetype part = end ? end - data : size;
            take(data, part);
            if (!end)
                return;
            endLine();
            data += part + 1;
            size -= part + 1;
        }
    }

    // The last line, when the text does not end with a line end.
    void finish()
    {
        if (!m_line.isEmpty() || m_tooLong)
            endLine();
    }

private:
    void take(const char* data, qsizetype size)
    {
        if (m_tooLong)
            return;
        // One byte more than a line may hold: the CR of a CR LF end.
        if (m_line.size() + size > kManifestLineMax + 1) {
            m_tooLong = true;
            m_line = QByteArray();
            return;
        }
        m_line.append(data, size);
    }

    void endLine()
    {
        ++m_number;
        if (m_line.endsWith('\r'))
            m_line.chop(1);
        if (m_tooLong || m_line.size() > kManifestLineMax)
            m_each(m_number, tooLong());
        else
            m_each(m_number, parseManifestLine(m_line));
        m_line.resize(0); // keeps its capacity for the next line
        m_tooLong = false;
    }

    const std::function<void(qint64, ManifestLine)>& m_each;
    QByteArray m_line;
    bool m_tooLong = false;
    qint64 m_number = 0;
};

} // namespace

ParsedManifest parseManifest(const QByteArray& text)
{
    ParsedManifest out;
    const std::function<void(qint64, ManifestLine)> each = [&](qint64 number, ManifestLine parsed) {
        if (!parsed) {
            out.errors.push_back({number, parsed.failure().reason});
        } else if (*parsed) {
            (*parsed)->line = number;
            out.entries.push_back(std::move(**parsed));
        }
    };
    LineSplitter lines(each);
    lines.feed(text.constData(), text.size());
    lines.finish();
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

Expected<void> readManifestLines(const QString& path, const Interrupt& interrupt,
                                 const std::function<void(qint64 number, ManifestLine line)>& each)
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

    LineSplitter lines(each);
    std::vector<char> buffer(std::size_t(1) << 16);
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
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            return Failure::fromErrno(path);
        }
        if (n == 0)
            break;
        lines.feed(buffer.data(), n);
    }
    lines.finish();
    return {};
}

QByteArray shortenedName(const QByteArray& name, qsizetype keep)
{
    if (name.size() <= 2 * keep + 3)
        return name;
    const auto continuation = [&](qsizetype at) { return (std::uint8_t(name[at]) & 0xC0) == 0x80; };
    qsizetype head = keep;
    while (head > 0 && continuation(head))
        --head;
    qsizetype tail = name.size() - keep;
    while (tail < name.size() && continuation(tail))
        ++tail;
    return name.left(head) + "..." + name.mid(tail);
}

} // namespace concordix
