// Native bytes <-> QString: every byte sequence must come back unchanged, valid UTF-8 must read as
// ordinary text, and a name shown to a person must never carry the escape characters.

#include "core/PathCodec.h"

#include <QRandomGenerator>
#include <QtTest>

using namespace concordix;

namespace {

QString hex(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toHex(' '));
}

// Escaped form of one byte that is not part of a valid UTF-8 sequence.
QChar escaped(unsigned char byte)
{
    return QChar(char16_t(0xDC00 + byte));
}

} // namespace

class tst_PathCodec : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void everyOneByteSequence();
    void everyTwoByteSequence();
    void everyThreeByteSequenceFromALeadByte();
    void fourByteSequencesAroundContinuations();
    void everyCodePoint();
    void sequences_data();
    void sequences();
    void randomSequences();
    void displayPath_data();
    void displayPath();
};

void tst_PathCodec::everyOneByteSequence()
{
    for (int b = 0; b < 256; ++b) {
        const QByteArray bytes(1, char(b));
        const QString text = pathFromNative(bytes);
        QCOMPARE(text.size(), 1);
        QCOMPARE(text.at(0), b < 0x80 ? QChar(char16_t(b)) : escaped(uchar(b)));
        QCOMPARE(pathToNative(text), bytes);
    }
}

void tst_PathCodec::everyTwoByteSequence()
{
    for (int a = 0; a < 256; ++a) {
        for (int b = 0; b < 256; ++b) {
            QByteArray bytes;
            bytes.append(char(a)).append(char(b));
            const QByteArray back = pathToNative(pathFromNative(bytes));
            if (back != bytes)
                QFAIL(qPrintable(QStringLiteral("%1 came back as %2").arg(hex(bytes), hex(back))));
        }
    }
}

// Every lead byte with every two bytes after it: all 3-byte forms (overlong, surrogates, valid)
// and 2-byte forms followed by anything.
void tst_PathCodec::everyThreeByteSequenceFromALeadByte()
{
    QByteArray bytes(3, '\0');
    for (int a = 0xC0; a < 256; ++a) {
        for (int b = 0; b < 256; ++b) {
            for (int c = 0; c < 256; ++c) {
                bytes[0] = char(a);
                bytes[1] = char(b);
                bytes[2] = char(c);
                const QByteArray back = pathToNative(pathFromNative(bytes));
                if (back != bytes)
                    QFAIL(qPrintable(QStringLiteral("%1 came back as %2").arg(hex(bytes), hex(back))));
            }
        }
    }
}

// 4-byte leads (valid and not) with the bytes on both sides of the continuation range.
void tst_PathCodec::fourByteSequencesAroundContinuations()
{
    QByteArray bytes(4, '\0');
    for (int a = 0xF0; a <= 0xF7; ++a) {
        for (int b = 0x7F; b <= 0xC0; ++b) {
            for (int c = 0x7F; c <= 0xC0; ++c) {
                for (int d = 0x7F; d <= 0xC0; ++d) {
                    bytes[0] = char(a);
                    bytes[1] = char(b);
                    bytes[2] = char(c);
                    bytes[3] = char(d);
                    const QString text = pathFromNative(bytes);
                    if (pathToNative(text) != bytes)
                        QFAIL(qPrintable(QStringLiteral("%1 does not come back").arg(hex(bytes))));
                    // Valid exactly when UTF-8 says so: then one character (a surrogate pair).
                    const bool valid = QString::fromUtf8(bytes).toUtf8() == bytes;
                    if (valid != (text.size() == 2 && text.at(0).isHighSurrogate()))
                        QFAIL(qPrintable(QStringLiteral("%1 decoded wrongly").arg(hex(bytes))));
                }
            }
        }
    }
}

// Valid UTF-8 must decode exactly as UTF-8 does, in every plane, and encode back the same.
void tst_PathCodec::everyCodePoint()
{
    for (char32_t cp = 1; cp <= 0x10FFFF; ++cp) {
        if (cp >= 0xD800 && cp <= 0xDFFF)
            continue;
        const QString text = QString::fromUcs4(&cp, 1);
        const QByteArray utf8 = text.toUtf8();
        if (pathFromNative(utf8) != text || pathToNative(text) != utf8)
            QFAIL(qPrintable(QStringLiteral("U+%1 does not survive").arg(quint32(cp), 4, 16, QLatin1Char('0'))));
    }
}

void tst_PathCodec::sequences_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text"); // the expected decoding

    auto esc = [](std::initializer_list<unsigned char> bytes) {
        QString s;
        for (unsigned char b : bytes)
            s.append(escaped(b));
        return s;
    };

    QTest::newRow("ascii path") << QByteArray("/home/u/a b;c.txt") << "/home/u/a b;c.txt";
    QTest::newRow("2-byte char") << QByteArray("\xC3\xA9") << QString::fromUtf8("é");
    QTest::newRow("3-byte char") << QByteArray("\xE2\x82\xAC") << QString::fromUtf8("€");
    QTest::newRow("4-byte char (emoji)") << QByteArray("\xF0\x9F\x98\x80") << QString::fromUtf8("😀");
    QTest::newRow("highest code point") << QByteArray("\xF4\x8F\xBF\xBF")
                                        << QString::fromUcs4(U"\U0010FFFF", 1);
    QTest::newRow("FF FE") << QByteArray("\xFF\xFE") << esc({0xFF, 0xFE});
    QTest::newRow("latin-1 name") << QByteArray("caf\xE9.txt") << "caf" + esc({0xE9}) + ".txt";
    QTest::newRow("lone continuation") << QByteArray("\x80") << esc({0x80});
    QTest::newRow("overlong NUL C0 80") << QByteArray("\xC0\x80") << esc({0xC0, 0x80});
    QTest::newRow("overlong C1 BF") << QByteArray("\xC1\xBF") << esc({0xC1, 0xBF});
    QTest::newRow("overlong 3-byte slash") << QByteArray("\xE0\x80\xAF") << esc({0xE0, 0x80, 0xAF});
    QTest::newRow("overlong 3-byte E0 9F BF") << QByteArray("\xE0\x9F\xBF") << esc({0xE0, 0x9F, 0xBF});
    QTest::newRow("overlong 4-byte") << QByteArray("\xF0\x8F\xBF\xBF") << esc({0xF0, 0x8F, 0xBF, 0xBF});
    QTest::newRow("encoded high surrogate") << QByteArray("\xED\xA0\x80") << esc({0xED, 0xA0, 0x80});
    QTest::newRow("encoded low surrogate") << QByteArray("\xED\xBF\xBF") << esc({0xED, 0xBF, 0xBF});
    // U+DC80 is itself the escape of byte 80: encoded in UTF-8 it must not be taken as that.
    QTest::newRow("encoded escape character") << QByteArray("\xED\xB2\x80") << esc({0xED, 0xB2, 0x80});
    QTest::newRow("surrogate pair in CESU form") << QByteArray("\xED\xA0\xBD\xED\xB8\x80")
                                                 << esc({0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80});
    QTest::newRow("above U+10FFFF") << QByteArray("\xF4\x90\x80\x80") << esc({0xF4, 0x90, 0x80, 0x80});
    QTest::newRow("F5 lead") << QByteArray("\xF5\x80\x80\x80") << esc({0xF5, 0x80, 0x80, 0x80});
    QTest::newRow("5-byte form") << QByteArray("\xF8\x88\x80\x80\x80") << esc({0xF8, 0x88, 0x80, 0x80, 0x80});
    QTest::newRow("truncated 2-byte at end") << QByteArray("a\xC3") << "a" + esc({0xC3});
    QTest::newRow("truncated 3-byte before ascii") << QByteArray("\xE2\x82z") << esc({0xE2, 0x82}) + "z";
    QTest::newRow("truncated 4-byte then valid") << QByteArray("\xF0\x9F\x98\xC3\xA9")
                                                 << esc({0xF0, 0x9F, 0x98}) + QString::fromUtf8("é");
    QTest::newRow("valid after invalid lead") << QByteArray("\xFF\xF0\x9F\x98\x80")
                                              << esc({0xFF}) + QString::fromUtf8("😀");
    QTest::newRow("NUL inside") << QByteArray("a\0b", 3) << QString::fromUtf16(u"a\0b", 3);
    QTest::newRow("empty") << QByteArray() << QString();
}

void tst_PathCodec::sequences()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QCOMPARE(pathFromNative(bytes), text);
    QCOMPARE(pathToNative(text), bytes);
}

// Random byte strings weighted towards the bytes that make UTF-8 interesting.
void tst_PathCodec::randomSequences()
{
    static const unsigned char interesting[] = {0x00, 0x2F, 0x41, 0x7F, 0x80, 0x8F, 0x9F, 0xA0, 0xBF,
                                                0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xED, 0xEF, 0xF0,
                                                0xF4, 0xF5, 0xFE, 0xFF};
    QRandomGenerator gen(20240501);
    for (int round = 0; round < 200000; ++round) {
        QByteArray bytes;
        const int length = int(gen.bounded(24));
        for (int i = 0; i < length; ++i) {
            if (gen.bounded(2))
                bytes.append(char(interesting[gen.bounded(int(sizeof interesting))]));
            else
                bytes.append(char(gen.bounded(256)));
        }
        const QString text = pathFromNative(bytes);
        const QByteArray back = pathToNative(text);
        if (back != bytes)
            QFAIL(qPrintable(QStringLiteral("%1 came back as %2").arg(hex(bytes), hex(back))));
        // Valid UTF-8 must read as UTF-8 reads it.
        if (QString::fromUtf8(bytes).toUtf8() == bytes && !bytes.contains("\xEF\xBF\xBD")
            && text != QString::fromUtf8(bytes))
            QFAIL(qPrintable(QStringLiteral("%1 is valid UTF-8 but decoded differently").arg(hex(bytes))));
        // The validator agrees with Qt's decoder (a round trip that keeps every byte; U+FFFD in
        // the input is left out, since a replacement could hide there).
        if (!bytes.contains("\xEF\xBF\xBD") && isValidUtf8(bytes) != (QString::fromUtf8(bytes).toUtf8() == bytes))
            QFAIL(qPrintable(QStringLiteral("%1: validator and decoder disagree").arg(hex(bytes))));
    }
}

void tst_PathCodec::displayPath_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("shown");
    QTest::newRow("plain text unchanged") << QByteArray("/srv/dados/a.txt") << "/srv/dados/a.txt";
    QTest::newRow("accents unchanged") << QByteArray("/srv/relat\xC3\xB3rio.txt") << QString::fromUtf8("/srv/relatório.txt");
    QTest::newRow("emoji kept whole") << QByteArray("/\xF0\x9F\x98\x80.txt") << QString::fromUtf8("/😀.txt");
    QTest::newRow("FF FE -> two replacement chars") << QByteArray("/x/\xFF\xFE.txt")
                                                    << QString::fromUtf8("/x/\uFFFD\uFFFD.txt");
    QTest::newRow("latin-1 byte -> replacement") << QByteArray("caf\xE9") << QString::fromUtf8("caf\uFFFD");
    QTest::newRow("encoded surrogate -> 3 replacements") << QByteArray("\xED\xA0\x80")
                                                         << QString::fromUtf8("\uFFFD\uFFFD\uFFFD");
}

void tst_PathCodec::displayPath()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, shown);
    const QString display = concordix::displayPath(pathFromNative(bytes));
    QCOMPARE(display, shown);
    // What is shown is ordinary text: it converts to UTF-8 and back without loss.
    QCOMPARE(QString::fromUtf8(display.toUtf8()), display);
}

QTEST_GUILESS_MAIN(tst_PathCodec)
#include "tst_pathcodec.moc"
