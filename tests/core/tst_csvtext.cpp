// CSV records and the escaped form of a name's bytes, read back by an independent reader
// (Python's csv module) where quoting matters.

#include "FileTestSupport.h"

#include "core/CsvText.h"

#include <QTest>

using namespace concordix;
using testsupport::readCsvWithPython;

namespace {

// The bytes escapedBytes stands for: "\\" a backslash, "\xHH" a byte, anything else itself.
QByteArray unescape(const QString& text)
{
    // The walk goes over UTF-8 bytes, not QString characters, so a character that was left
    // unescaped comes back as the same bytes it had in the name.
    const QByteArray in = text.toUtf8();
    QByteArray out;
    for (qsizetype i = 0; i < in.size(); ++i) {
        // The doubled backslash has to be tried before the \x form. For the text \\x41 this step
        // takes both backslashes and gives one, and x41 then passes through as plain characters
        // instead of turning into the byte 0x41.
        if (in[i] == '\\' && i + 1 < in.size() && in[i + 1] == '\\') {
            out += '\\';
            ++i;
        } else if (in[i] == '\\' && i + 3 < in.size() && in[i + 1] == 'x') {
            // Two hex digits make one byte, so \xe9 gives 0xE9. Skipping three here plus the
            // loop's own step consumes all four characters.
            out += char(in.mid(i + 2, 2).toInt(nullptr, 16));
            i += 3;
        } else {
            out += in[i];
        }
    }
    return out;
}

} // namespace

class TestCsvText : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void recordsReadBack_data()
    {
        QTest::addColumn<QStringList>("fields");
        QTest::newRow("plain") << QStringList{"differs", "a/b.txt", "/s/a/b.txt"};
        QTest::newRow("comma") << QStringList{"a,b", "c"};
        QTest::newRow("quotes") << QStringList{"say \"hi\"", "\""};
        QTest::newRow("line feed and carriage return")
            << QStringList{"one\ntwo", "x\ry", "a\r\nb"};
        QTest::newRow("blanks at the ends") << QStringList{" lead", "trail ", "\tt"};
        QTest::newRow("empty fields") << QStringList{"", "x", ""};
        QTest::newRow("not ASCII") << QStringList{QString::fromUtf8("ação"), QString::fromUtf8("日本"),
                                                  QString(QChar(0xFFFD))};
    }
    void recordsReadBack()
    {
        QFETCH(QStringList, fields);
        const QByteArray header = csvRecord({"h1", "h2"});
        QVERIFY(header.endsWith("\r\n"));
        // The fixed header record in front makes the row count meaningful: a line break inside a
        // field that was not quoted would split the second record and give more than two rows.
        const QList<QStringList> back = readCsvWithPython(header + csvRecord(fields));
        QCOMPARE(back.size(), 2);
        QCOMPARE(back[1], fields);
    }

    void escapedBytes_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("expected");
        QTest::newRow("ASCII") << QByteArray("a b.txt") << "a b.txt";
        QTest::newRow("backslash") << QByteArray("a\\b") << "a\\\\b";
        QTest::newRow("escape-like text") << QByteArray("\\x41") << "\\\\x41";
        QTest::newRow("tab, line feed, CR, DEL") << QByteArray("\t\n\r\x7f") << "\\x09\\x0a\\x0d\\x7f";
        QTest::newRow("valid two and four bytes")
            << QByteArray("\xc3\xa9\xf0\x9f\x98\x80") << QString::fromUtf8("é😀");
        QTest::newRow("Latin-1 byte") << QByteArray("caf\xe9") << "caf\\xe9";
        QTest::newRow("overlong slash") << QByteArray("\xc0\xaf") << "\\xc0\\xaf";
        QTest::newRow("encoded surrogate") << QByteArray("\xed\xa0\x80") << "\\xed\\xa0\\x80";
        // 0xE2 opens a three-byte sequence and only two bytes are there, so both are escaped one
        // by one.
        QTest::newRow("cut short at the end") << QByteArray("a\xe2\x82") << "a\\xe2\\x82";
        QTest::newRow("past U+10FFFF") << QByteArray("\xf4\x90\x80\x80") << "\\xf4\\x90\\x80\\x80";
        // These two bytes are valid UTF-8 but encode a control character, so validity alone does
        // not keep a character unescaped; the next row, also starting with 0xC2, stays as it is.
        QTest::newRow("C1 control U+0085") << QByteArray("\xc2\x85") << "\\xc2\\x85";
        QTest::newRow("no-break space U+00A0") << QByteArray("\xc2\xa0") << QString(QChar(0xA0));
    }
    void escapedBytes()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, expected);
        // The qualification is needed: inside this class the plain name finds the test slot, which
        // hides the function under test.
        const QString text = concordix::escapedBytes(bytes);
        QCOMPARE(text, expected);
        QCOMPARE(unescape(text), bytes);
    }
};

QTEST_GUILESS_MAIN(TestCsvText)
#include "tst_csvtext.moc"
