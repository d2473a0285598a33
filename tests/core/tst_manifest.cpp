// Reading digest lines: every form md5sum -c accepts that we take, and the lines we refuse.

#include "core/Manifest.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace concordix;

namespace {

// Thirty-two hex digits, the text of a 16-byte MD5. It has to stay lower-case, because line()
// compares it with the lower-case text hexOf() makes, and upper-case rows derive their digest from
// it with toUpper().
const QByteArray kHex = "0123456789abcdef0123456789abcdef";

// Passing false asks md5Hex for lower-case digits, so a digest read from an upper-case or
// mixed-case line still compares equal to kHex.
QByteArray hexOf(const Md5Bytes& digest)
{
    return md5Hex(digest, false).toLatin1();
}

} // namespace

// Qt Test calls each private slot as a test and runs one with a _data twin once per row, so a new
// test has to be declared under Q_SLOTS. The names and types given to addColumn must match the
// QFETCH calls in the twin. The tests go from one line, to a whole text, to a file read in chunks,
// and then cover the writer and the name helpers.
class tst_Manifest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void line_data();
    void line();
    void wholeText();
    void longLines();
    void readInChunksAsWhole();
    void shortened_data();
    void shortened();
    void md5sumLineReadsBack_data();
    void md5sumLineReadsBack();
    void leavesFolder_data();
    void leavesFolder();
};

void tst_Manifest::line_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("outcome"); // "entry", "skip" or "malformed"
    QTest::addColumn<QByteArray>("name");

    // The streamed types must be exactly those of the columns, hence the conversion of the outcome
    // to QString.
    auto row = [](const char* title, const QByteArray& line, const char* outcome, const QByteArray& name) {
        QTest::newRow(title) << line << QString::fromLatin1(outcome) << name;
    };
    const QByteArray h = kHex;
    const QByteArray H = kHex.toUpper();
    // After the digest come two characters, a space and then either a space or a star, and the
    // rest is the name byte for byte.
    row("text mode", h + "  a.txt", "entry", QByteArray("a.txt"));
    row("binary mode", h + " *a.txt", "entry", QByteArray("a.txt"));
    row("upper-case hex", H + "  a", "entry", QByteArray("a"));
    row("mixed-case hex", "0123456789ABCDEF0123456789abcdef  a", "entry", QByteArray("a"));
    // Of the three spaces after the digest, two are the separator and the third starts the name.
    // The trailing space is kept as well.
    row("spaces in the name kept", h + "   two  spaces ", "entry", QByteArray(" two  spaces "));
    row("star after two spaces is the name's", h + "  *x", "entry", QByteArray("*x"));
    row("blanks before the digest", " \t" + h + "  a", "entry", QByteArray("a"));
    // The C++ literal is the four bytes a, backslash, n, b. Without a backslash before the digest
    // they stay four bytes; the row with "\\" in front of the digest turns the same text into
    // three.
    row("unescaped backslash is literal", h + "  a\\nb", "entry", QByteArray("a\\nb"));
    row("escaped backslash", "\\" + h + "  a\\\\b", "entry", QByteArray("a\\b"));
    row("escaped line feed", "\\" + h + "  a\\nb", "entry", QByteArray("a\nb"));
    row("escaped carriage return", "\\" + h + "  a\\rb", "entry", QByteArray("a\rb"));
    row("escaped binary mode", "\\" + h + " *\\\\", "entry", QByteArray("\\"));
    // Names are raw bytes, so nothing on the way may decode them as text.
    row("not UTF-8", h + "  \xFF\xFE", "entry", QByteArray("\xFF\xFE"));
    row("BSD", "MD5 (a b) = " + h, "entry", QByteArray("a b"));
    row("BSD upper-case hex", "MD5 (a) = " + H, "entry", QByteArray("a"));
    // The name runs to the last ") = " before the digest. Stopping at the first one would give the
    // name "x" and leave "(y) = ..." where the digest belongs.
    row("BSD name holding ') = '", "MD5 (x) = (y) = " + h, "entry", QByteArray("x) = (y"));
    row("BSD escaped", "\\MD5 (a\\nb) = " + h, "entry", QByteArray("a\nb"));
    row("BSD name with parentheses", "MD5 ((1)) = " + h, "entry", QByteArray("(1)"));
    row("openssl dgst", "MD5(a b)= " + h, "entry", QByteArray("a b"));
    row("BSD, blanks around =", "MD5 (a)\t=  " + h, "entry", QByteArray("a"));

    row("empty", QByteArray(), "skip", QByteArray());
    row("blanks only", QByteArray(" \t "), "skip", QByteArray());
    row("comment", "# " + h + "  a", "skip", QByteArray());

    // The second character after the digest is "a", neither a space nor a star.
    row("one space", h + " a", "malformed", QByteArray());
    row("tab after the digest", h + "\ta", "malformed", QByteArray());
    row("31 digits", h.left(31) + "  a", "malformed", QByteArray());
    row("33 digits", h + "0  a", "malformed", QByteArray());
    // Replacing the first digit keeps the length at 32, so only the wrong character can make this
    // line fail.
    row("not hex", "g" + h.mid(1) + "  a", "malformed", QByteArray());
    row("no name", h + "  ", "malformed", QByteArray());
    row("digest alone", h, "malformed", QByteArray());
    // Backslash, n and r are the letters accepted after a backslash in the rows above; t is not
    // one of them.
    row("unknown escape", "\\" + h + "  a\\tb", "malformed", QByteArray());
    row("escape cut short", "\\" + h + "  a\\", "malformed", QByteArray());
    // The explicit length 5 counts two spaces, "a", the NUL and "b". Without it the literal would
    // end at the NUL and the row would test the valid name "a".
    row("NUL in the name", h + QByteArray("  a\0b", 5), "malformed", QByteArray());
    row("BSD of another digest", "SHA1 (a) = " + h, "malformed", QByteArray());
    row("BSD short digest", "MD5 (a) = " + h.left(31), "malformed", QByteArray());
    row("BSD no name", "MD5 () = " + h, "malformed", QByteArray());
    row("BSD trailing blank", "MD5 (a) = " + h + " ", "malformed", QByteArray());
    row("BSD without =", "MD5 (a) " + h, "malformed", QByteArray());
    row("BSD without )", "MD5 (a = " + h, "malformed", QByteArray());
    row("BSD two spaces before (", "MD5  (a) = " + h, "malformed", QByteArray());
    // Sixty-four digits must not be read as a 32-digit MD5 with something after it.
    row("sha256 line", h + h + "  a", "malformed", QByteArray());

    // A folder has no digest: "a/" is not the file "a".
    row("name ending in /", h + "  a/", "malformed", QByteArray());
    row("the folder itself", h + "  ./", "malformed", QByteArray());
    row("BSD name ending in /", "MD5 (a/b/) = " + h, "malformed", QByteArray());
    row("a slash inside is a path", h + "  a/b", "entry", QByteArray("a/b"));

    // The longest name, even with every byte escaped; one byte more is malformed.
    row("longest name", h + "  " + QByteArray(kManifestNameMax, 'n'), "entry", QByteArray(kManifestNameMax, 'n'));
    // The limit applies to the name after unescaping: here the name takes 2 * kManifestNameMax
    // bytes in the line but yields kManifestNameMax line feeds.
    row("longest name, all escaped", "\\" + h + "  " + QByteArray("\\n").repeated(kManifestNameMax), "entry",
        QByteArray(kManifestNameMax, '\n'));
    row("name one byte too long", h + "  " + QByteArray(kManifestNameMax + 1, 'n'), "malformed", QByteArray());
}

// parseManifestLine has three outcomes: a failure with a reason, a success holding nothing (a
// skipped line), and a success holding an entry. That is why parsed and *parsed are tested
// separately.
void tst_Manifest::line()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, outcome);
    QFETCH(QByteArray, name);
    const auto parsed = parseManifestLine(line);
    if (outcome == QLatin1String("malformed")) {
        QVERIFY(!parsed);
        QVERIFY(!parsed.failure().reason.isEmpty());
        return;
    }
    // The message may be evaluated even when the check passes, so failure() is asked for only when
    // there is one.
    QVERIFY2(parsed, qPrintable(parsed ? QString() : parsed.failure().reason));
    if (outcome == QLatin1String("skip")) {
        QVERIFY(!*parsed);
        return;
    }
    QVERIFY(*parsed);
    QCOMPARE((*parsed)->name, name);
    QCOMPARE(hexOf((*parsed)->digest), kHex); // every row holds this digest, in some case
}

// Line numbers count every line, skipped ones included; CR LF and a last line without its end.
void tst_Manifest::wholeText()
{
    const QByteArray h = kHex;
    const QByteArray text = h + "  one\r\n"
                          + "\r\n"
                          + "# comment\n"
                          + "junk\r\n"
                          + "MD5 (two) = " + h + "\r\n"
                          + h + "  ends with CR\r\r\n"
                          + h + " *last";
    const ParsedManifest m = parseManifest(text);
    QCOMPARE(int(m.entries.size()), 4);
    QCOMPARE(m.entries[0].name, QByteArray("one"));
    QCOMPARE(m.entries[0].line, 1);
    QCOMPARE(m.entries[1].name, QByteArray("two"));
    QCOMPARE(m.entries[1].line, 5);
    // Only one CR goes with the line end, as md5sum -c takes it.
    QCOMPARE(m.entries[2].name, QByteArray("ends with CR\r"));
    QCOMPARE(m.entries[3].name, QByteArray("last"));
    QCOMPARE(m.entries[3].line, 7);
    QCOMPARE(int(m.errors.size()), 1);
    QCOMPARE(m.errors[0].line, 4);

    QVERIFY(parseManifest(QByteArray()).entries.empty());
    // Empty lines are skipped, not reported as malformed.
    QVERIFY(parseManifest("\n\n").errors.empty());
}

// A line longer than any name can make is malformed, whatever it holds, and the lines around it
// are read as usual.
void tst_Manifest::longLines()
{
    const QByteArray h = kHex;
    // The digest and two spaces add 34 bytes to kManifestLineMax, so the line is over the limit by
    // that much.
    const QByteArray tooLong = h + "  " + QByteArray(kManifestLineMax, 'n');
    const ParsedManifest m = parseManifest(h + "  one\n" + tooLong + "\r\n" + h + "  three\n"
                                           + QByteArray(kManifestLineMax + 1, '#') + "\n" + h + "  five");
    QCOMPARE(int(m.entries.size()), 3);
    QCOMPARE(m.entries[1].name, QByteArray("three"));
    QCOMPARE(m.entries[2].line, 5);
    QCOMPARE(int(m.errors.size()), 2);
    QCOMPARE(m.errors[0].line, 2);
    // The exact wording is checked, so a change to this reason has to be made here too.
    QCOMPARE(m.errors[0].reason, QStringLiteral("the line is longer than a file name can be"));
    // Even a comment: the line is not held whole to find out what it is.
    QCOMPARE(m.errors[1].line, 4);

    // The last line, without its line end.
    const ParsedManifest last = parseManifest(h + "  one\n" + tooLong);
    // Reaching the end of the text must still report the overlong line, once, and keep the entry
    // before it.
    QCOMPARE(int(last.entries.size()), 1);
    QCOMPARE(int(last.errors.size()), 1);
    QCOMPARE(last.errors[0].line, 2);
}

// Read from a file in chunks, lines that straddle the chunks' ends (CR LF split between two of
// them included) come out as from the whole text at once.
void tst_Manifest::readInChunksAsWhole()
{
    QByteArray text;
    // Each round adds one entry and one malformed line. The names grow by 7 bytes a round, so line
    // ends fall at shifting offsets, and rounds 0, 3, 6 and 9 end their entry with CR LF.
    for (int i = 0; i < 12; ++i) {
        text += kHex + "  " + QByteArray(40000 + 7 * i, char('a' + i)) + (i % 3 ? "\n" : "\r\n");
        // Rounds 0, 4 and 8 use a name one byte too long instead of junk, so both kinds of refusal
        // are compared with the whole-text result.
        text += i % 4 ? QByteArray("junk\n") : kHex + "  " + QByteArray(kManifestNameMax + 1, 'x') + "\n";
    }
    text += kHex + " *last";
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("sums"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(text) == text.size());
    // Closing flushes the buffered bytes; the reader opens the file by its path and would
    // otherwise miss some.
    file.close();

    ParsedManifest streamed;
    // The callback gets each line with its number and sorts it as ParsedManifest does. A skipped
    // line is a success without an entry and is stored nowhere.
    const auto read = readManifestLines(path, {}, [&](qint64 number, ManifestLine line) {
        if (!line)
            streamed.errors.push_back({number, line.failure().reason});
        else if (*line)
            streamed.entries.push_back({number, (*line)->digest, (*line)->name});
    });
    QVERIFY(read);
    const ParsedManifest whole = parseManifest(text);
    // QCOMPARE returns from the test on a mismatch, so equal sizes are settled before the loop
    // indexes both lists.
    QCOMPARE(streamed.entries.size(), whole.entries.size());
    // Twelve rounds give twelve entries, and the unterminated last line makes thirteen.
    QCOMPARE(int(whole.entries.size()), 13);
    for (std::size_t i = 0; i < whole.entries.size(); ++i) {
        QCOMPARE(streamed.entries[i].line, whole.entries[i].line);
        QCOMPARE(streamed.entries[i].name, whole.entries[i].name);
    }
    QCOMPARE(streamed.errors.size(), whole.errors.size());
    QCOMPARE(int(whole.errors.size()), 12);
    for (std::size_t i = 0; i < whole.errors.size(); ++i) {
        QCOMPARE(streamed.errors[i].line, whole.errors[i].line);
        QCOMPARE(streamed.errors[i].reason, whole.errors[i].reason);
    }
}

void tst_Manifest::shortened_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("shown");
    QTest::newRow("short: whole") << QByteArray("a/b") << QByteArray("a/b");
    // 203 is 100 + 3 + 100, the length of a shortened name, so cutting here would save nothing.
    QTest::newRow("203 bytes: whole") << QByteArray(203, 'n') << QByteArray(203, 'n');
    // 5200 bytes become the first 100, three dots and the last 100.
    QTest::newRow("long: both ends") << QByteArray(100, 'a') + QByteArray(5000, 'm') + QByteArray(100, 'z')
                                     << QByteArray(100, 'a') + "..." + QByteArray(100, 'z');
    // "é" is two bytes; the cuts fall between characters, never inside one.
    QTest::newRow("UTF-8 not cut") << QByteArray(99, 'a') + "\xC3\xA9" + QByteArray(5000, 'm') + "\xC3\xA9" + QByteArray(99, 'z')
                                   << QByteArray(99, 'a') + "..." + QByteArray(99, 'z');
}

// In the UTF-8 row a cut at byte 100 would split the two-byte character after 99 letters, so each
// end keeps 99 bytes and the result is 201 bytes long.
void tst_Manifest::shortened()
{
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, shown);
    QCOMPARE(shortenedName(name), shown);
}

// These names would come back changed if the writer failed to escape them or the reader took part
// of them for syntax.
void tst_Manifest::md5sumLineReadsBack_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::newRow("plain") << QByteArray("dir/a.txt");
    QTest::newRow("backslash") << QByteArray("a\\b");
    QTest::newRow("line feed") << QByteArray("a\nb");
    QTest::newRow("carriage return") << QByteArray("a\rb");
    QTest::newRow("all three, at the ends") << QByteArray("\\\n\r x \r\n\\");
    QTest::newRow("leading star and spaces") << QByteArray("* x ");
    QTest::newRow("not UTF-8") << QByteArray("\xFF\xFE\\");
    // The written line starts with the digest, so the BSD-looking text after it must be taken as a
    // plain name.
    QTest::newRow("looks like BSD") << QByteArray("MD5 (a) = 0123");
}

void tst_Manifest::md5sumLineReadsBack()
{
    QFETCH(QByteArray, name);
    Md5Bytes digest{};
    // The bytes run 3, 20, 37 and so on, the last wrapping from 258 to 2. All sixteen differ, so a
    // swapped or lost byte shows.
    for (std::size_t i = 0; i < digest.size(); ++i)
        digest[i] = std::uint8_t(i * 17 + 3);
    const QByteArray line = md5sumLine(digest, name);
    QVERIFY(line.endsWith('\n'));
    // A line feed inside the name must be written as an escape; a raw one would split the entry
    // into two lines.
    QCOMPARE(line.count('\n'), 1);
    const ParsedManifest m = parseManifest(line);
    QCOMPARE(int(m.errors.size()), 0);
    QCOMPARE(int(m.entries.size()), 1);
    QCOMPARE(m.entries[0].name, name);
    QCOMPARE(m.entries[0].digest, digest);
}

void tst_Manifest::leavesFolder_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<bool>("leaves");
    QTest::addColumn<QByteArray>("normal");
    QTest::newRow("plain") << QByteArray("a/b") << false << QByteArray("a/b");
    // Empty parts and "." parts are dropped, which also removes the trailing slash.
    QTest::newRow("dot parts and doubled slashes") << QByteArray("./a//./b/") << false << QByteArray("a/b");
    // Only a part that is exactly ".." climbs; "..a", "b.." and "..." are ordinary names.
    QTest::newRow("dots in names") << QByteArray("..a/b../...") << false << QByteArray("..a/b../...");
    QTest::newRow("the folder itself") << QByteArray("./") << false << QByteArray();
    // The normal form loses the leading slash and then looks like an inside path, so
    // nameLeavesFolder has to be asked about the name as given.
    QTest::newRow("absolute") << QByteArray("/etc/passwd") << true << QByteArray("etc/passwd");
    // ".." parts are kept in the normal form, not resolved away.
    QTest::newRow("climbing") << QByteArray("../x") << true << QByteArray("../x");
    QTest::newRow("climbing deep inside") << QByteArray("a/b/../../../x") << true << QByteArray("a/b/../../../x");
    // Refused although its text stays inside: "a" may be a link to a folder elsewhere.
    QTest::newRow("down and up again") << QByteArray("a/../b") << true << QByteArray("a/../b");
    QTest::newRow("trailing ..") << QByteArray("a/..") << true << QByteArray("a/..");
}

void tst_Manifest::leavesFolder()
{
    QFETCH(QByteArray, name);
    QFETCH(bool, leaves);
    QFETCH(QByteArray, normal);
    QCOMPARE(nameLeavesFolder(name), leaves);
    QCOMPARE(normalRelativeName(name), normal);
}

// Runs the tests under a QCoreApplication, without a display. The moc file is included below
// because the Q_OBJECT class is defined in this source file, not in a header.
QTEST_GUILESS_MAIN(tst_Manifest)
#include "tst_manifest.moc"
