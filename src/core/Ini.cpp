#include "Ini.h"

#include "AtomicReplace.h"
#include "FileSystem.h"
#include "PathCodec.h"

#include <QByteArray>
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


// The code point at `i` (a surrogate pair read whole; a lone surrogate as itself); moves `i` on.
char32_t nextCodePoint(QStringView s, qsizetype& i)
{
    const char16_t c = s[i++].unicode();
    if (QChar::isHighSurrogate(c) && i < s.size() && QChar::isLowSurrogate(s[i].unicode()))
        return QChar::surrogateToUcs4(c, s[i++].unicode());
    return c;
}

// Names compare code point by code point after simple case folding, which is also what
// foldedName builds: a name found by a hash of folded names is exactly one sameName accepts.
bool sameName(QStringView a, QStringView b)
{
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < a.size() && j < b.size()) {
        if (QChar::toCaseFolded(nextCodePoint(a, i)) != QChar::toCaseFolded(nextCodePoint(b, j)))
            return false;
    }
    return i == a.size() && j == b.size();
}

QString foldedName(QStringView s)
{
    // Most names are ASCII: one pass, one allocation.
    QString out(s.size(), Qt::Uninitialized);
    QChar* d = out.data();
    qsizetype n = 0;
    for (; n < s.size(); ++n) {
        const char16_t c = s[n].unicode();
        if (c >= 0x80)
            break;
        d[n] = QChar(char16_t(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c));
    }
    if (n == s.size())
        return out;
    out.truncate(n);
    s = s.sliced(n);
    for (qsizetype i = 0; i < s.size();) {
        const char32_t c = QChar::toCaseFolded(nextCodePoint(s, i));
        if (QChar::requiresSurrogates(c)) {
            out.append(QChar(QChar::highSurrogate(c)));
            out.append(QChar(QChar::lowSurrogate(c)));
        } else {
            out.append(QChar(char16_t(c)));
        }
    }
    return out;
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
// `dirfd` and `name` as for openat; `extraFlags` adds O_NOFOLLOW where a link must not be met.
FileBytes readWholeFile(int dirfd, const QByteArray& name, int extraFlags = 0)
{
    FileBytes r;
    const UniqueFd fd(::openat(dirfd, name.constData(),
                               O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | extraFlags));
    if (!fd) {
        r.status = (errno == ENOENT) ? ReadStatus::Missing : ReadStatus::Failed;
        return r;
    }
    struct stat st;
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return r;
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
        const ssize_t n = ::read(fd.get(), r.bytes.data() + used, size_t(capacity - used));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            r.bytes.clear();
            return r;
        }
        if (n == 0)
            break;
        used += n;
    }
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

QStringView valueViewAsRead(QStringView v)
{
    if (v.size() >= 2 && (v.front() == QLatin1Char('"') || v.front() == QLatin1Char('\''))
        && v.back() == v.front())
        v = v.sliced(1, v.size() - 2);
    if (v.size() > kMaxValueLength)
        v.truncate(kMaxValueLength);
    return v;
}

QString valueAsRead(QStringView v)
{
    return valueViewAsRead(v).toString();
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
    const FileBytes f = readWholeFile(AT_FDCWD, pathToNative(effectivePath(file)));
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

// The file as a writer sees it: its lines kept as the units they are on disk (bytes of an 8-bit
// file, 16-bit units of a UTF-16 file), so a line no write touches goes back byte for byte, and
// only the names are decoded to find sections and keys.
class IniDocument
{
public:
    explicit IniDocument(const QByteArray& bytes);

    void set(const IniBatch::Write& write);
    // False when the file's 8-bit code page cannot hold the new text, or when the result would
    // read back as UTF-8 (and so show other letters): the caller then goes over to UTF-8.
    bool serialize(QByteArray* out) const;

private:
    struct Line
    {
        qsizetype at = 0;
        qsizetype length = 0;    // without the line end
        qsizetype eolLength = 0; // 0 (last line without one), 1 (LF) or 2 (CR LF)
        qsizetype nameAt = -1;   // the key of an entry line, trimmed
        qsizetype nameLength = 0;
        bool replaced = false;
        QString value;
    };
    struct Added
    {
        QString key;
        QString value;
    };
    struct Section
    {
        QString name;
        qsizetype lastFilled = -1; // new keys go after this line; -1: a section added at the end
        QHash<QString, qsizetype> keys;  // folded key -> line of its first entry
        QList<Added> added;
        QHash<QString, qsizetype> addedAt; // folded key -> index into `added`
    };

    QString textOf(QStringView units) const;
    void appendUnits(QByteArray& out, QStringView units) const;
    bool appendText(QByteArray& out, QStringView text) const;
    bool appendEntry(QByteArray& out, QStringView key, QStringView value) const;

    TextEncoding m_encoding = TextEncoding::Utf8;
    QByteArray m_prefix; // the byte-order mark
    QString m_units;     // each QChar one unit of the file: a byte (8-bit files) or a UTF-16 unit
    QByteArray m_tail;   // the odd last byte of a UTF-16 file: no character, kept at the end
    QString m_eol;       // the line end of lines we add: the file's own, CR LF for a new file
    QList<Line> m_lines;
    QList<Section> m_sections; // first occurrence of each name, in file order, then new ones
    QHash<QString, qsizetype> m_sectionAt; // folded name -> index into m_sections
};

IniDocument::IniDocument(const QByteArray& bytes)
{
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.constData());
    if (bytes.size() >= 2 && s[0] == 0xFF && s[1] == 0xFE) {
        m_encoding = TextEncoding::Utf16LE;
        m_prefix = bytes.first(2);
        const qsizetype units = (bytes.size() - 2) / 2;
        m_units = QString(units, Qt::Uninitialized);
        QChar* d = m_units.data();
        for (qsizetype i = 0; i < units; ++i)
            d[i] = QChar(char16_t(s[2 + 2 * i] | (s[3 + 2 * i] << 8)));
        m_tail = bytes.sliced(2 + 2 * units);
    } else if (bytes.size() >= 3 && s[0] == 0xEF && s[1] == 0xBB && s[2] == 0xBF) {
        m_encoding = TextEncoding::Utf8Bom;
        m_prefix = bytes.first(3);
        m_units = QString::fromLatin1(bytes.sliced(3));
    } else {
        m_encoding = isValidUtf8(bytes) ? TextEncoding::Utf8 : TextEncoding::Windows1252;
        m_units = QString::fromLatin1(bytes);
    }

    const QStringView all(m_units);
    qsizetype pos = 0;
    while (pos < all.size()) {
        Line line;
        line.at = pos;
        const qsizetype lf = all.indexOf(QLatin1Char('\n'), pos);
        if (lf < 0) {
            line.length = all.size() - pos;
            pos = all.size();
        } else {
            const bool cr = lf > pos && all[lf - 1] == QLatin1Char('\r');
            line.length = lf - pos - (cr ? 1 : 0);
            line.eolLength = cr ? 2 : 1;
            pos = lf + 1;
            if (m_eol.isEmpty())
                m_eol = cr ? QStringLiteral("\r\n") : QStringLiteral("\n");
        }
        m_lines.append(line);
    }
    if (m_eol.isEmpty())
        m_eol = QStringLiteral("\r\n");

    qsizetype current = -1; // section the lines belong to; -1 outside, or in a repeated one
    for (qsizetype i = 0; i < m_lines.size(); ++i) {
        Line& line = m_lines[i];
        const IniLine l = classify(all.sliced(line.at, line.length));
        if (l.kind == IniLine::Section) {
            const QString folded = foldedName(textOf(l.name));
            // A later section of a name already seen is not seen by reads; writes leave it alone.
            current = -1;
            if (!m_sectionAt.contains(folded)) {
                current = m_sections.size();
                m_sectionAt.insert(folded, current);
                m_sections.append(Section{textOf(l.name), i, {}, {}, {}});
            }
            continue;
        }
        if (current < 0 || l.kind == IniLine::Blank)
            continue;
        Section& section = m_sections[current];
        section.lastFilled = i;
        if (l.kind == IniLine::Entry) {
            line.nameAt = l.name.data() - all.data();
            line.nameLength = l.name.size();
            const QString key = foldedName(textOf(l.name));
            if (!section.keys.contains(key)) // a repeated key: writes go to the first, as reads
                section.keys.insert(key, i);
        }
    }
}

QString IniDocument::textOf(QStringView units) const
{
    switch (m_encoding) {
    case TextEncoding::Utf16LE:
        return units.toString();
    case TextEncoding::Utf8:
    case TextEncoding::Utf8Bom:
        return QString::fromUtf8(units.toLatin1());
    case TextEncoding::Windows1252:
        break;
    }
    return decodeCp1252(units.toLatin1());
}

void IniDocument::appendUnits(QByteArray& out, QStringView units) const
{
    if (m_encoding != TextEncoding::Utf16LE) {
        out.append(units.toLatin1());
        return;
    }
    for (QChar c : units) {
        out.append(char(c.unicode() & 0xFF));
        out.append(char(c.unicode() >> 8));
    }
}

bool IniDocument::appendText(QByteArray& out, QStringView text) const
{
    switch (m_encoding) {
    case TextEncoding::Utf16LE:
        appendUnits(out, text);
        return true;
    case TextEncoding::Utf8:
    case TextEncoding::Utf8Bom:
        out.append(text.toUtf8());
        return true;
    case TextEncoding::Windows1252:
        break;
    }
    QByteArray bytes;
    if (!encodeCp1252(text.toString(), &bytes))
        return false;
    out.append(bytes);
    return true;
}

bool IniDocument::appendEntry(QByteArray& out, QStringView key, QStringView value) const
{
    const bool ok = appendText(out, key) && appendText(out, u"=") && appendText(out, value);
    appendUnits(out, m_eol);
    return ok;
}

void IniDocument::set(const IniBatch::Write& write)
{
    const QString sectionName = singleLine(trimmedBlanks(write.section));
    const QString key = singleLine(trimmedBlanks(write.key));
    const QString value = singleLine(write.value);

    const QString folded = foldedName(sectionName);
    qsizetype at = m_sectionAt.value(folded, -1);
    if (at < 0) {
        at = m_sections.size();
        m_sectionAt.insert(folded, at);
        m_sections.append(Section{sectionName, -1, {}, {}, {}});
    }
    Section& section = m_sections[at];
    const QString foldedKey = foldedName(key);
    if (const qsizetype line = section.keys.value(foldedKey, -1); line >= 0) {
        m_lines[line].replaced = true;
        m_lines[line].value = value;
        return;
    }
    if (const qsizetype added = section.addedAt.value(foldedKey, -1); added >= 0) {
        section.added[added].value = value;
        return;
    }
    section.addedAt.insert(foldedKey, section.added.size());
    section.added.append(Added{key, value});
}

bool IniDocument::serialize(QByteArray* result) const
{
    QByteArray out = m_prefix;
    out.reserve(m_prefix.size() + m_units.size() * (m_encoding == TextEncoding::Utf16LE ? 2 : 1)
                + m_tail.size() + 64);
    QHash<qsizetype, qsizetype> insertAfter; // line -> section whose new keys follow it
    for (qsizetype i = 0; i < m_sections.size(); ++i) {
        if (m_sections[i].lastFilled >= 0 && !m_sections[i].added.isEmpty())
            insertAfter.insert(m_sections[i].lastFilled, i);
    }
    const QStringView all(m_units);
    bool ok = true;
    bool atLineStart = true;
    auto appendAdded = [&](const Section& section) {
        if (!atLineStart)
            appendUnits(out, m_eol);
        for (const Added& a : section.added)
            ok = appendEntry(out, a.key, a.value) && ok;
        atLineStart = true;
    };
    for (qsizetype i = 0; i < m_lines.size(); ++i) {
        const Line& line = m_lines[i];
        if (line.replaced) {
            // The key keeps its spelling in the file; blanks and the old value go.
            appendUnits(out, all.sliced(line.nameAt, line.nameLength));
            ok = appendText(out, u"=") && appendText(out, line.value) && ok;
        } else {
            appendUnits(out, all.sliced(line.at, line.length));
        }
        appendUnits(out, all.sliced(line.at + line.length, line.eolLength));
        atLineStart = line.eolLength > 0;
        if (const qsizetype s = insertAfter.value(i, -1); s >= 0)
            appendAdded(m_sections[s]);
    }
    for (const Section& section : m_sections) {
        if (section.lastFilled >= 0)
            continue;
        if (!atLineStart)
            appendUnits(out, m_eol);
        ok = appendText(out, u"[") && appendText(out, section.name) && appendText(out, u"]") && ok;
        appendUnits(out, m_eol);
        atLineStart = true;
        appendAdded(section);
    }
    out.append(m_tail);
    // A file read as 1252 goes back as 1252 only when it would read the same way again: if the
    // new bytes happened to form valid UTF-8 (the byte that made the old file invalid was just
    // replaced), the next read would take them as UTF-8 and show other letters.
    if (m_encoding == TextEncoding::Windows1252 && ok && hasHighBytes(out) && isValidUtf8(out))
        ok = false;
    *result = std::move(out);
    return ok;
}

// The new content of a file that holds `old`, with `writes` applied in order.
QByteArray applyWrites(const QByteArray& old, const QList<IniBatch::Write>& writes)
{
    {
        IniDocument document(old);
        for (const IniBatch::Write& w : writes)
            document.set(w);
        QByteArray out;
        if (document.serialize(&out))
            return out;
    }
    // Only an 8-bit file ends up here: it goes over to UTF-8 whole, every character kept, which
    // is the one way its old text and the new one both read back as they are.
    IniDocument document(decodeCp1252(old).toUtf8());
    for (const IniBatch::Write& w : writes)
        document.set(w);
    QByteArray out;
    document.serialize(&out);
    return out;
}

// Replaces `name` in the folder `dirfd` with `bytes` as one step: readers see the old file or the
// new one, never a part; a failure at any point leaves the old file as it was and no stray file.
bool replaceFile(int dirfd, const QByteArray& name, const QByteArray& bytes, const FileBytes& old)
{
    UniqueFd fd;
    const QByteArray temp = createUnderFreshName(name, ".", 100, [&](const QByteArray& tmp) {
        // Created 0666 so the umask (and any default ACL) shapes a new file as for any other.
        fd = UniqueFd(::openat(dirfd, tmp.constData(),
                               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666));
        return bool(fd);
    });
    if (temp.isEmpty())
        return false;

    bool ok = true;
    if (old.status == ReadStatus::Ok) {
        // Only root can give the file back to another owner; for anyone else this is a no-op or
        // refused, and either is fine.
        (void)!::fchown(fd.get(), old.owner, old.group);
        ok = ::fchmod(fd.get(), old.mode & 07777) == 0;
    }
    ok = ok && writeAll(fd.get(), bytes.constData(), std::size_t(bytes.size()));
    if (!ok) {
        fd.reset();
        ::unlinkat(dirfd, temp.constData(), 0);
        return false;
    }
    // No lock is held on the temporary (the folder's lock keeps other writers out), so it is
    // closed before the rename and a write the file system reports lost at close stops it.
    return renameOver(dirfd, std::move(fd), temp, name, TemporaryHeld::ClosedBeforeRename);
}

// Where a write of `native` lands. A settings file reached through a symbolic link stays a link:
// the file it points to is the one replaced (a folder kept by a dotfile manager goes on working).
// A dangling link, a link loop, a link to anything but a regular file, and anything but a
// regular file under the name itself are refused, and left as they are.
bool writeTarget(const QByteArray& native, QByteArray* target)
{
    struct stat st;
    if (::lstat(native.constData(), &st) != 0) {
        if (errno != ENOENT)
            return false;
        *target = native; // a new file; a missing folder shows when it is opened
        return true;
    }
    if (S_ISREG(st.st_mode)) {
        *target = native;
        return true;
    }
    if (!S_ISLNK(st.st_mode))
        return false;
    char* real = ::realpath(native.constData(), nullptr);
    if (!real)
        return false;
    *target = QByteArray(real);
    std::free(real);
    return ::stat(target->constData(), &st) == 0 && S_ISREG(st.st_mode);
}

// The folder of the file written, opened and locked exclusively for the whole read-modify-write,
// so writers in other processes wait for each other and none loses another's key. The lock is
// taken on the folder itself: the file is replaced by rename on every write (a lock on it would
// hold an inode that no longer carries the name), and a lock file of its own would be one more
// thing that could be put in the way (a FIFO there blocks its open) or left behind.
class FolderLock
{
public:
    explicit FolderLock(const QByteArray& folder)
    {
        // O_DIRECTORY refuses anything but a folder before it is opened, so nothing can block.
        m_fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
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
    ~FolderLock()
    {
        if (m_fd >= 0)
            ::close(m_fd); // releases the lock
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    int fd() const { return m_fd; }

private:
    int m_fd = -1;
};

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

bool boolFromText(const QString& text, bool defaultValue)
{
    qint64 v = 0;
    const bool hex = text.size() >= 3 && text[0] == QLatin1Char('0')
                  && (text[1] == QLatin1Char('x') || text[1] == QLatin1Char('X'));
    const bool ok = hex ? parseInt32(QStringView(text).sliced(2), 16, &v) : parseInt32(text, 10, &v);
    return ok ? v != 0 : defaultValue;
}

QString pendingKey(const QString& section, const QString& key)
{
    return foldedName(singleLine(trimmedBlanks(section))) + QChar(0)
         + foldedName(singleLine(trimmedBlanks(key)));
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
    return boolFromText(text, defaultValue);
}

QStringList RegIni::ReadSectionValues(const QString& file, const QString& section)
{
    return IniSection::read(file, section).values();
}

void RegIni::WriteString(const QString& file, const QString& section, const QString& key,
                         const QString& value)
{
    IniBatch batch(file);
    batch.writeString(section, key, value);
    batch.commit();
}

void RegIni::WriteBool(const QString& file, const QString& section, const QString& key, bool value)
{
    WriteString(file, section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

// ---- IniSection -------------------------------------------------------------------------------

IniSection IniSection::read(const QString& file, const QString& section)
{
    IniSection s;
    bool found = false;
    s.m_text = readText(file, &found);
    if (!found)
        return s;
    const QChar* base = s.m_text.constData();
    forEachEntry(s.m_text, trimmedBlanks(section), [&](const IniLine& l) {
        const qsizetype index = s.m_entries.size();
        s.m_entries.append(Entry{l.name.data() - base, l.name.size(), l.value.data() - base,
                                 l.value.size()});
        if (!l.name.isEmpty() && l.name.front() != QLatin1Char(';'))
            s.m_listed.append(index);
        return true;
    });
    return s;
}

QStringView IniSection::nameOf(const Entry& e) const
{
    return QStringView(m_text).sliced(e.nameAt, e.nameLength);
}

QStringView IniSection::entryValueView(qsizetype i) const
{
    const Entry& e = m_entries[i];
    return valueViewAsRead(QStringView(m_text).sliced(e.valueAt, e.valueLength));
}

QString IniSection::valueOf(const Entry& e) const
{
    return valueAsRead(QStringView(m_text).sliced(e.valueAt, e.valueLength));
}

qsizetype IniSection::find(QStringView key) const
{
    if (!m_indexed) {
        m_indexed = true;
        m_first.reserve(m_entries.size());
        for (qsizetype i = 0; i < m_entries.size(); ++i) {
            const QString folded = foldedName(nameOf(m_entries[i]));
            if (!m_first.contains(folded)) // a repeated key reads as its first entry
                m_first.insert(folded, i);
        }
    }
    return m_first.value(foldedName(trimmedBlanks(key)), -1);
}

QString IniSection::value(QStringView key, const QString& defaultValue) const
{
    const qsizetype i = find(key);
    return i < 0 ? defaultValue : valueOf(m_entries[i]);
}

QStringList IniSection::values() const
{
    // A key that appears twice shows, both times, the value a read of that key gives: the first.
    QStringList out;
    out.reserve(m_listed.size());
    for (qsizetype i : m_listed) {
        const QStringView name = nameOf(m_entries[i]);
        out.append(name.toString() + QLatin1Char('=') + valueOf(m_entries[find(name)]));
    }
    return out;
}

// ---- IniBatch ---------------------------------------------------------------------------------

IniBatch::IniBatch(const QString& file)
    : m_file(file)
{
}

void IniBatch::setFile(const QString& file)
{
    m_file = file;
}

void IniBatch::writeString(const QString& section, const QString& key, const QString& value)
{
    const QString id = pendingKey(section, key);
    if (const qsizetype at = m_index.value(id, -1); at >= 0) {
        m_writes[at].value = value;
        return;
    }
    m_index.insert(id, m_writes.size());
    m_writes.append(Write{section, key, value});
}

void IniBatch::writeBool(const QString& section, const QString& key, bool value)
{
    writeString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

const IniBatch::Write* IniBatch::pending(const QString& section, const QString& key) const
{
    const qsizetype at = m_index.value(pendingKey(section, key), -1);
    return at < 0 ? nullptr : &m_writes[at];
}

QString IniBatch::readString(const QString& section, const QString& key,
                             const QString& defaultValue) const
{
    // Read back as the file would give it once written.
    if (const Write* w = pending(section, key))
        return valueAsRead(trimmedBlanks(singleLine(w->value)));
    return RegIni::ReadString(m_file, section, key, defaultValue);
}

bool IniBatch::readBool(const QString& section, const QString& key, bool defaultValue) const
{
    if (const Write* w = pending(section, key))
        return boolFromText(valueAsRead(trimmedBlanks(singleLine(w->value))), defaultValue);
    return RegIni::ReadBool(m_file, section, key, defaultValue);
}

void IniBatch::discard()
{
    m_writes.clear();
    m_index.clear();
}

void IniBatch::commit()
{
    if (m_writes.isEmpty())
        return;
    if (m_file.isEmpty())
        throw IniWriteError(m_file);
    QByteArray target;
    if (!writeTarget(pathToNative(effectivePath(m_file)), &target))
        throw IniWriteError(m_file);
    const qsizetype slash = target.lastIndexOf('/');
    const QByteArray folder = slash < 0 ? QByteArray(".")
                            : slash == 0 ? QByteArray("/") : target.first(slash);
    const QByteArray name = target.sliced(slash + 1);

    const FolderLock lock(folder);
    if (lock.fd() < 0)
        throw IniWriteError(m_file);
    // Read again under the lock: another process may have written since. The name was resolved
    // above; should it have become a link meanwhile, the write is refused rather than followed.
    const FileBytes old = readWholeFile(lock.fd(), name, O_NOFOLLOW);
    // A file that exists but cannot be read is not taken for an empty one: rewriting it from
    // nothing would throw away every other key.
    if (old.status == ReadStatus::Failed)
        throw IniWriteError(m_file);

    const QByteArray bytes = applyWrites(old.bytes, m_writes);
    if (old.status == ReadStatus::Ok && bytes == old.bytes) {
        discard();
        return;
    }
    // The rename needs only the folder's permission; a file its owner made read-only must still
    // refuse the write, as it would refuse writing in place.
    if (old.status == ReadStatus::Ok
        && ::faccessat(lock.fd(), name.constData(), W_OK, AT_EACCESS) != 0)
        throw IniWriteError(m_file);
    if (!replaceFile(lock.fd(), name, bytes, old))
        throw IniWriteError(m_file);
    discard();
}

} // namespace concordix
