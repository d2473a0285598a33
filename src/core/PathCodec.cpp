/*
 * Converts file names between raw bytes and UTF-16 text through a single decoder, validSequence,
 * so that checking and decoding agree on what is valid. Decoding asks it at each non-ASCII byte: a
 * valid sequence becomes its code point, while a refused one gives up just its first byte and the
 * scan resumes at the next. Encoding walks the text once and undoes both cases. No state is kept
 * between calls.
 */
#include "PathCodec.h"

namespace concordix {

namespace {

constexpr char16_t kEscapeBase = 0xDC00; // byte b (>= 0x80) of an invalid sequence -> U+DC00 + b

// Length of the valid UTF-8 sequence starting at s[i], or 0 when it is not valid (overlong forms,
// encoded surrogates and code points above U+10FFFF are invalid).
int validSequence(const unsigned char* s, qsizetype n, qsizetype i, char32_t* cp)
{
    const unsigned char c = s[i];
    // The bound is tested before the byte is read, so a sequence cut off by the end of the input
    // counts as invalid.
    auto cont = [&](qsizetype k) { return i + k < n && (s[i + k] & 0xC0) == 0x80; };
    if (c < 0x80) {
        *cp = c;
        return 1;
    }
    // C0 and C1 could only begin overlong forms of ASCII, so starting at C2 leaves no range to
    // check on the result.
    if (c >= 0xC2 && c <= 0xDF) {
        if (!cont(1))
            return 0;
        *cp = (char32_t(c & 0x1F) << 6) | (s[i + 1] & 0x3F);
        return 2;
    }
    if (c >= 0xE0 && c <= 0xEF) {
        if (!cont(1) || !cont(2))
            return 0;
        const char32_t v = (char32_t(c & 0x0F) << 12) | (char32_t(s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F);
        // ED B2 80 would give U+DC80, the very unit that stands for an escaped byte 0x80, and
        // would go back as one byte instead of three. Refusing encoded surrogates keeps the two
        // apart.
        if (v < 0x800 || (v >= 0xD800 && v <= 0xDFFF))
            return 0;
        *cp = v;
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (!cont(1) || !cont(2) || !cont(3))
            return 0;
        const char32_t v = (char32_t(c & 0x07) << 18) | (char32_t(s[i + 1] & 0x3F) << 12)
                         | (char32_t(s[i + 2] & 0x3F) << 6) | (s[i + 3] & 0x3F);
        // F4 passes the test of the first byte, yet F4 90 80 80 works out to 0x110000, just past
        // the last code point.
        if (v < 0x10000 || v > 0x10FFFF)
            return 0;
        *cp = v;
        return 4;
    }
    return 0;
}

} // namespace

// `i` must lie inside `bytes`, as the first byte is read unchecked. `*codePoint` keeps its old
// value when the result is 0.
int utf8SequenceLength(const QByteArray& bytes, qsizetype i, char32_t* codePoint)
{
    char32_t cp = 0;
    const int len = validSequence(reinterpret_cast<const unsigned char*>(bytes.constData()), bytes.size(), i, &cp);
    if (codePoint && len > 0)
        *codePoint = cp;
    return len;
}

bool isValidUtf8(const QByteArray& bytes, qsizetype from)
{
    for (qsizetype i = from; i < bytes.size();) {
        const int len = utf8SequenceLength(bytes, i);
        if (len == 0)
            return false;
        i += len;
    }
    return true;
}

QString pathFromNative(const QByteArray& bytes)
{
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qsizetype n = bytes.size();
    QString out;
    out.reserve(n);
    for (qsizetype i = 0; i < n;) {
        if (s[i] < 0x80) {
            out.append(QChar(char16_t(s[i])));
            ++i;
            continue;
        }
        char32_t cp = 0;
        const int len = validSequence(s, n, i, &cp);
        if (len == 0) {
            // One byte is escaped at a time: E2 82 41 becomes U+DCE2, U+DC82 and a plain "A", so a
            // valid character after a broken sequence is not swallowed.
            out.append(QChar(char16_t(kEscapeBase + s[i])));
            ++i;
            continue;
        }
        if (cp >= 0x10000) {
            out.append(QChar(QChar::highSurrogate(cp)));
            out.append(QChar(QChar::lowSurrogate(cp)));
        } else {
            out.append(QChar(char16_t(cp)));
        }
        i += len;
    }
    return out;
}

QByteArray pathToNative(const QString& path)
{
    QByteArray out;
    // Three bytes per UTF-16 unit is the worst case (a surrogate pair takes four for two units),
    // so the appends never outgrow the reserve.
    out.reserve(path.size() * 3);
    const qsizetype n = path.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = path.at(i).unicode();
        if (u < 0x80) {
            out.append(char(u));
        } else if (u >= 0xDC80 && u <= 0xDCFF) {
            // This test comes before the general three-byte case, which would turn the escape into
            // U+FFFD. The low half of a real pair never arrives here, because the pair branch
            // steps over it.
            out.append(char(u - kEscapeBase)); // an escaped byte goes back as itself
        } else if (QChar::isHighSurrogate(u) && i + 1 < n && QChar::isLowSurrogate(path.at(i + 1).unicode())) {
            const char32_t cp = QChar::surrogateToUcs4(u, path.at(i + 1).unicode());
            ++i;
            out.append(char(0xF0 | (cp >> 18)));
            out.append(char(0x80 | ((cp >> 12) & 0x3F)));
            out.append(char(0x80 | ((cp >> 6) & 0x3F)));
            out.append(char(0x80 | (cp & 0x3F)));
        } else if (u < 0x800) {
            out.append(char(0xC0 | (u >> 6)));
            out.append(char(0x80 | (u & 0x3F)));
        } else {
            // Other lone surrogates cannot come from a file name; encode them as U+FFFD.
            const char16_t v = QChar::isSurrogate(u) ? char16_t(0xFFFD) : u;
            out.append(char(0xE0 | (v >> 12)));
            out.append(char(0x80 | ((v >> 6) & 0x3F)));
            out.append(char(0x80 | (v & 0x3F)));
        }
    }
    return out;
}

QString displayPath(const QString& path)
{
    // Works on a copy and replaces unit for unit, so the length stays the same; proper pairs are
    // skipped whole and keep their character.
    QString out = path;
    for (qsizetype i = 0; i < out.size(); ++i) {
        const char16_t u = out.at(i).unicode();
        if (QChar::isHighSurrogate(u) && i + 1 < out.size() && QChar::isLowSurrogate(out.at(i + 1).unicode())) {
            ++i;
            continue;
        }
        if (QChar::isSurrogate(u))
            out[i] = QChar(0xFFFD);
    }
    return out;
}

} // namespace concordix
