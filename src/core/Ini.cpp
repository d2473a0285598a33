#include "Ini.h"

#include "PathCodec.h"

#include <QByteArray>
#include <QList>
#include <QRandomGenerator>
#include <QStringView>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace concordix {

IniWriteError::IniWriteError(const QString& path)
    : std::runtime_error(QStringLiteral("Unable to write to %1").arg(displayPath(path)).toStdString())
    , m_path(path)
{
}

namespace {

// GetPrivateProfileString hands back at most this many characters.
constexpr qsizetype kMaxValueLength = 2047;

// Windows-1252 for 0x80..0x9F; the five bytes the code page leaves undefined map to the C1
// control of the same number, as MultiByteToWideChar does, so every byte reads as something.
constexpr std::array<char16_t, 32> kCp1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

bool isBlank(QChar c)
{
    // 0x1A: the end-of-file mark old DOS editors leave behind counts as a blank, as on Windows.
    switch (c.unicode()) {
    case ' ': case '\t': case '\n': case '\v': case '\f': case '\r': case 0x1A:
        return true;
    default:
        return false;
    }
}

QStringView trimmedBlanks(QStringView s)
{
    qsizetype b = 0;
    qsizetype e = s.size();
    while (b < e && isBlank(s[b]))
        ++b;
    while (e > b && isBlank(s[e - 1]))
        --e;
    return s.sliced(b, e - b);
}

bool sameName(QStringView a, QStringView b)
{
    return a.size() == b.size() && a.compare(b, Qt::CaseInsensitive) == 0;
}

bool isValidUtf8(const QByteArray& bytes, qsizetype from = 0)
{
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qsizetype n = bytes.size();
    qsizetype i = from;
    while (i < n) {
        const unsigned c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        int len;
        char32_t cp;
        char32_t min;
        if ((c & 0xE0) == 0xC0) {
            len = 2; cp = c & 0x1F; min = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3; cp = c & 0x0F; min = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4; cp = c & 0x07; min = 0x10000;
        } else {
            return false;
        }
        if (n - i < len)
            return false;
        for (int k = 1; k < len; ++k) {
            const unsigned cc = s[i + k];
            if ((cc & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

bool hasHighBytes(const QByteArray& bytes)
{
    for (char c : bytes) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return true;
    }
    return false;
}

QString decodeCp1252(const QByteArray& bytes)
{
    QString out(bytes.size(), Qt::Uninitialized);
    QChar* d = out.data();
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const unsigned char b = static_cast<unsigned char>(bytes[i]);
        d[i] = (b >= 0x80 && b < 0xA0) ? QChar(kCp1252High[b - 0x80]) : QChar(char16_t(b));
    }
    return out;
}

// False when some character has no place in the code page.
bool encodeCp1252(const QString& text, QByteArray* out)
{
    out->resize(text.size());
    char* d = out->data();
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
            d[i] = static_cast<char>(c);
            continue;
        }
        qsizetype idx = -1;
        for (qsizetype k = 0; k < qsizetype(kCp1252High.size()); ++k) {
            if (kCp1252High[k] == c) {
                idx = k;
                break;
            }
        }
        if (idx < 0)
            return false;
        d[i] = static_cast<char>(0x80 + idx);
    }
    return true;
}

QByteArray encodeText(const QString& text, TextEncoding* encoding)
{
    switch (*encoding) {
    case TextEncoding::Utf16LE: {
        QByteArray out(2 + 2 * text.size(), Qt::Uninitialized);
        char* d = out.data();
        d[0] = char(0xFF);
        d[1] = char(0xFE);
        for (qsizetype i = 0; i < text.size(); ++i) {
            const char16_t c = text[i].unicode();
            d[2 + 2 * i] = char(c & 0xFF);
            d[3 + 2 * i] = char(c >> 8);
        }
        return out;
    }
    case TextEncoding::Utf8Bom:
        return QByteArray("\xEF\xBB\xBF") + text.toUtf8();
    case TextEncoding::Windows1252: {
        QByteArray out;
        // A file read as 1252 goes back as 1252 only when it would read the same way again: if
        // the new bytes happened to form valid UTF-8 (the byte that made the old file invalid
        // was just replaced), the next read would take them as UTF-8 and show other letters.
        if (encodeCp1252(text, &out) && !(hasHighBytes(out) && isValidUtf8(out)))
            return out;
        *encoding = TextEncoding::Utf8;
        return text.toUtf8();
    }
    case TextEncoding::Utf8:
        break;
    }
    return text.toUtf8();
}

// A path whose file-name part has no extension, or one made only of blanks, names "<path>.INI".
QString effectivePath(const QString& file)
{
    const qsizetype slash = file.lastIndexOf(QLatin1Char('/'));
    const QStringView name = QStringView(file).sliced(slash + 1);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QStringView ext = dot < 0 ? QStringView() : name.sliced(dot + 1);
    if (trimmedBlanks(ext).isEmpty())
        return file + QStringLiteral(".INI");
    return file;
}

enum class ReadStatus { Ok, Missing, Failed };

struct FileBytes
{
    ReadStatus status = ReadStatus::Failed;
    QByteArray bytes;
    mode_t mode = 0;
    uid_t owner = 0;
    gid_t group = 0;
};

// The whole file in one read when it is a regular file. O_NONBLOCK keeps a FIFO put in the
// file's place from hanging the caller; anything but a regular file counts as unreadable.
FileBytes readWholeFile(const QByteArray& native)
{
    FileBytes r;
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        r.status = (errno == ENOENT) ? ReadStatus::Missing : ReadStatus::Failed;
        return r;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return r;
    }
    r.mode = st.st_mode;
    r.owner = st.st_uid;
    r.group = st.st_gid;
    // The size is a hint only: the file may grow between fstat and read.
    qsizetype capacity = qsizetype(st.st_size) + 1;
    r.bytes.resize(capacity);
    qsizetype used = 0;
    for (;;) {
        if (used == capacity) {
            capacity *= 2;
            r.bytes.resize(capacity);
        }
        const ssize_t n = ::read(fd, r.bytes.data() + used, size_t(capacity - used));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ::close(fd);
            r.bytes.clear();
            return r;
        }
        if (n == 0)
            break;
        used += n;
    }
    ::close(fd);
    r.bytes.resize(used);
    r.status = ReadStatus::Ok;
    return r;
}

// One line of the file, classified the way the profile functions see it.
struct IniLine
{
    enum Kind { Blank, Section, Entry, Other };
    Kind kind = Blank;
    QStringView name;  // section name or key, trimmed
    QStringView value; // entry value, trimmed, quotes still on
};

IniLine classify(QStringView raw)
{
    IniLine l;
    const QStringView line = trimmedBlanks(raw);
    if (line.isEmpty())
        return l;
    if (line.front() == QLatin1Char('[')) {
        const qsizetype close = line.lastIndexOf(QLatin1Char(']'));
        if (close > 0) {
            l.kind = IniLine::Section;
            l.name = trimmedBlanks(line.sliced(1, close - 1));
            return l;
        }
    }
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    if (eq < 0) {
        l.kind = IniLine::Other;
        return l;
    }
    l.kind = IniLine::Entry;
    l.name = trimmedBlanks(line.first(eq));
    l.value = trimmedBlanks(line.sliced(eq + 1));
    return l;
}

// Walks the lines of a text; LF ends a line, a CR before it is dropped.
class LineCursor
{
public:
    explicit LineCursor(QStringView text) : m_rest(text) {}

    bool next(QStringView* line)
    {
        if (m_rest.isEmpty())
            return false;
        const qsizetype lf = m_rest.indexOf(QLatin1Char('\n'));
        QStringView l;
        if (lf < 0) {
            l = m_rest;
            m_rest = QStringView();
        } else {
            l = m_rest.first(lf);
            m_rest = m_rest.sliced(lf + 1);
        }
        if (!l.isEmpty() && l.back() == QLatin1Char('\r'))
            l.chop(1);
        *line = l;
        return true;
    }

private:
    QStringView m_rest;
};

QString valueAsRead(QStringView v)
{
    if (v.size() >= 2 && (v.front() == QLatin1Char('"') || v.front() == QLatin1Char('\''))
        && v.back() == v.front())
        v = v.sliced(1, v.size() - 2);
    if (v.size() > kMaxValueLength)
        v.truncate(kMaxValueLength);
    return v.toString();
}

// Entries of the first section with that name: later sections of the same name are not seen,
// as with the profile functions.
template <typename Visit>
void forEachEntry(QStringView text, QStringView section, Visit visit)
{
    LineCursor cursor(text);
    QStringView raw;
    bool inside = false;
    while (cursor.next(&raw)) {
        const IniLine l = classify(raw);
        if (l.kind == IniLine::Section) {
            if (inside)
                return;
            inside = sameName(l.name, section);
        } else if (inside && l.kind == IniLine::Entry) {
            if (!visit(l))
                return;
        }
    }
}

QString readText(const QString& file, bool* found)
{
    *found = false;
    if (file.isEmpty())
        return QString();
    const FileBytes f = readWholeFile(pathToNative(effectivePath(file)));
    if (f.status != ReadStatus::Ok)
        return QString();
    *found = true;
    return decodeText(f.bytes);
}

bool findValue(const QString& file, const QString& section, const QString& key, QString* value)
{
    bool found = false;
    const QString text = readText(file, &found);
    if (!found)
        return false;
    const QStringView sec = trimmedBlanks(section);
    const QStringView k = trimmedBlanks(key);
    bool hit = false;
    forEachEntry(text, sec, [&](const IniLine& l) {
        if (!sameName(l.name, k))
            return true;
        *value = valueAsRead(l.value);
        hit = true;
        return false;
    });
    return hit;
}

// A line break in a name or value would start a line of its own: another key, or a section.
QString singleLine(QStringView s)
{
    QString out = s.toString();
    for (QChar& c : out) {
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n'))
            c = QLatin1Char(' ');
    }
    return out;
}

QString withValue(const QString& text, const QString& section, const QString& key,
                  const QString& value)
{
    const QString sec = singleLine(trimmedBlanks(section));
    const QString k = singleLine(trimmedBlanks(key));
    const QString v = singleLine(value);

    QList<QStringView> lines;
    LineCursor cursor(text);
    QStringView raw;
    while (cursor.next(&raw))
        lines.append(raw);

    qsizetype header = -1;
    qsizetype lastFilled = -1;    // last non-blank line of the section
    qsizetype hit = -1;
    QStringView hitName;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const IniLine l = classify(lines[i]);
        if (l.kind == IniLine::Section) {
            if (header >= 0)
                break;
            if (sameName(l.name, sec)) {
                header = i;
                lastFilled = i;
            }
            continue;
        }
        if (header < 0)
            continue;
        if (l.kind != IniLine::Blank)
            lastFilled = i;
        if (l.kind == IniLine::Entry && hit < 0 && sameName(l.name, k)) {
            hit = i;
            hitName = l.name;
        }
    }

    const QString crlf = QStringLiteral("\r\n");
    QString out;
    out.reserve(text.size() + sec.size() + k.size() + v.size() + 16);
    auto entry = [&](QStringView name) {
        out.append(name);
        out.append(QLatin1Char('='));
        out.append(v);
        out.append(crlf);
    };
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (i == hit) {
            entry(hitName);
        } else {
            out.append(lines[i]);
            out.append(crlf);
        }
        if (hit < 0 && header >= 0 && i == lastFilled)
            entry(k);
    }
    if (header < 0) {
        out.append(QLatin1Char('['));
        out.append(sec);
        out.append(QLatin1Char(']'));
        out.append(crlf);
        entry(k);
    }
    return out;
}

bool writeAll(int fd, const QByteArray& bytes)
{
    const char* p = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0)
            return false;
        p += n;
        left -= n;
    }
    return true;
}

// Replaces `target` with `bytes` as one step: readers see the old file or the new one, never a
// part; a failure at any point leaves the old file as it was.
bool replaceFile(const QByteArray& target, const QByteArray& bytes, const FileBytes& old)
{
    const qsizetype slash = target.lastIndexOf('/');
    const QByteArray dir = slash < 0 ? QByteArray(".") : (slash == 0 ? QByteArray("/") : target.first(slash));
    const QByteArray base = target.sliced(slash + 1);
    const QByteArray prefix = (slash < 0 ? QByteArray() : target.first(slash + 1)) + '.' + base + '.';

    QByteArray temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = prefix + QByteArray::number(QRandomGenerator::system()->generate64(), 36) + ".tmp";
        // Created 0666 so the umask (and any default ACL) shapes a new file as for any other.
        fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
        if (fd < 0 && errno != EEXIST)
            return false;
    }
    if (fd < 0)
        return false;

    bool ok = true;
    if (old.status == ReadStatus::Ok) {
        // Only root can give the file back to another owner; for anyone else this is a no-op or
        // refused, and either is fine.
        (void)!::fchown(fd, old.owner, old.group);
        ok = ::fchmod(fd, old.mode & 07777) == 0;
    }
    ok = ok && writeAll(fd, bytes) && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (ok)
        ok = ::rename(temp.constData(), target.constData()) == 0;
    if (!ok) {
        ::unlink(temp.constData());
        return false;
    }
    const int dfd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd); // the rename itself reaches the disk; the new content already has
        ::close(dfd);
    }
    return true;
}

// An exclusive advisory lock held for the whole read-modify-write. It lives on a file of its
// own beside the settings file: the settings file is replaced by rename on every write, so a
// lock on it would be held on an inode that no longer carries the name.
class WriteLock
{
public:
    explicit WriteLock(const QByteArray& target)
    {
        const QByteArray name = target + ".lock";
        // Read-only is enough for flock, so a lock file left by another user with 0644 still serves.
        m_fd = ::open(name.constData(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
        if (m_fd < 0)
            return;
        while (::flock(m_fd, LOCK_EX) != 0) {
            if (errno != EINTR) {
                ::close(m_fd);
                m_fd = -1;
                return;
            }
        }
    }
    ~WriteLock()
    {
        if (m_fd >= 0)
            ::close(m_fd); // releases the lock
    }
    WriteLock(const WriteLock&) = delete;
    WriteLock& operator=(const WriteLock&) = delete;

    bool held() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

// A settings file reached through a symbolic link stays a link: the file it points to is the
// one replaced.
QByteArray resolvedTarget(const QByteArray& native)
{
    char* real = ::realpath(native.constData(), nullptr);
    if (!real)
        return native;
    QByteArray out(real);
    std::free(real);
    return out;
}

bool parseInt32(QStringView s, int base, qint64* out)
{
    if (s.isEmpty())
        return false;
    bool negative = false;
    if (base == 10 && (s.front() == QLatin1Char('+') || s.front() == QLatin1Char('-'))) {
        negative = s.front() == QLatin1Char('-');
        s = s.sliced(1);
        if (s.isEmpty())
            return false;
    }
    qint64 v = 0;
    for (QChar ch : s) {
        const char16_t c = ch.unicode();
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return false;
        v = v * base + d;
        if (v > 0xFFFFFFFFLL)
            return false;
    }
    if (negative)
        v = -v;
    // A 32-bit integer, as the original reads it; hexadecimal may use all 32 bits.
    if (base == 10 && (v > INT_MAX || v < INT_MIN))
        return false;
    *out = v;
    return true;
}

} // namespace

QString decodeText(const QByteArray& bytes, TextEncoding* detected)
{
    TextEncoding enc;
    QString text;
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.constData());
    if (bytes.size() >= 2 && s[0] == 0xFF && s[1] == 0xFE) {
        enc = TextEncoding::Utf16LE;
        const qsizetype units = (bytes.size() - 2) / 2; // an odd last byte is no character
        text = QString(units, Qt::Uninitialized);
        QChar* d = text.data();
        for (qsizetype i = 0; i < units; ++i)
            d[i] = QChar(char16_t(s[2 + 2 * i] | (s[3 + 2 * i] << 8)));
    } else if (bytes.size() >= 3 && s[0] == 0xEF && s[1] == 0xBB && s[2] == 0xBF) {
        enc = TextEncoding::Utf8Bom;
        text = QString::fromUtf8(bytes.constData() + 3, bytes.size() - 3);
    } else if (isValidUtf8(bytes)) {
        enc = TextEncoding::Utf8;
        text = QString::fromUtf8(bytes);
    } else {
        enc = TextEncoding::Windows1252;
        text = decodeCp1252(bytes);
    }
    if (detected)
        *detected = enc;
    return text;
}

QString RegIni::ReadString(const QString& file, const QString& section, const QString& key,
                           const QString& defaultValue)
{
    QString value;
    return findValue(file, section, key, &value) ? value : defaultValue;
}

bool RegIni::ReadBool(const QString& file, const QString& section, const QString& key,
                      bool defaultValue)
{
    QString text;
    if (!findValue(file, section, key, &text))
        return defaultValue;
    qint64 v = 0;
    const bool hex = text.size() >= 3 && text[0] == QLatin1Char('0')
                  && (text[1] == QLatin1Char('x') || text[1] == QLatin1Char('X'));
    const bool ok = hex ? parseInt32(QStringView(text).sliced(2), 16, &v) : parseInt32(text, 10, &v);
    return ok ? v != 0 : defaultValue;
}

QStringList RegIni::ReadSectionValues(const QString& file, const QString& section)
{
    QStringList out;
    bool found = false;
    const QString text = readText(file, &found);
    if (!found)
        return out;
    // A key that appears twice shows, both times, the value a read of that key gives: the first.
    QList<IniLine> entries;
    forEachEntry(text, trimmedBlanks(section), [&](const IniLine& l) {
        if (!l.name.isEmpty() && l.name.front() != QLatin1Char(';'))
            entries.append(l);
        return true;
    });
    out.reserve(entries.size());
    for (qsizetype i = 0; i < entries.size(); ++i) {
        QStringView value = entries[i].value;
        for (qsizetype j = 0; j < i; ++j) {
            if (sameName(entries[j].name, entries[i].name)) {
                value = entries[j].value;
                break;
            }
        }
        out.append(entries[i].name.toString() + QLatin1Char('=') + valueAsRead(value));
    }
    return out;
}

void RegIni::WriteString(const QString& file, const QString& section, const QString& key,
                         const QString& value)
{
    if (file.isEmpty())
        throw IniWriteError(file);
    const QByteArray target = resolvedTarget(pathToNative(effectivePath(file)));
    // A folder or device under that name is refused before anything, the lock file included, is
    // made beside it.
    struct stat st;
    if (::stat(target.constData(), &st) == 0 && !S_ISREG(st.st_mode))
        throw IniWriteError(file);

    WriteLock lock(target);
    if (!lock.held())
        throw IniWriteError(file);

    const FileBytes old = readWholeFile(target);
    // A file that exists but cannot be read is not taken for an empty one: rewriting it from
    // nothing would throw away every other key.
    if (old.status == ReadStatus::Failed)
        throw IniWriteError(file);

    TextEncoding encoding = TextEncoding::Utf8;
    const QString text = old.status == ReadStatus::Ok ? decodeText(old.bytes, &encoding) : QString();
    const QByteArray bytes = encodeText(withValue(text, section, key, value), &encoding);
    if (old.status == ReadStatus::Ok && bytes == old.bytes)
        return;
    // The rename needs only the folder's permission; a file its owner made read-only must still
    // refuse the write, as it would refuse writing in place.
    if (old.status == ReadStatus::Ok && ::faccessat(AT_FDCWD, target.constData(), W_OK, AT_EACCESS) != 0)
        throw IniWriteError(file);
    if (!replaceFile(target, bytes, old))
        throw IniWriteError(file);
}

void RegIni::WriteBool(const QString& file, const QString& section, const QString& key, bool value)
{
    WriteString(file, section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

} // namespace concordix
