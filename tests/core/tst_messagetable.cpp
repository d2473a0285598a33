// The message table: filling it from section [traducao], reading past its end, and publishing a
// new table while other threads read.

#include "core/MessageTable.h"

#include <QDir>
#include <QFile>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

#include <atomic>
#include <thread>
#include <utility>
#include <vector>

using namespace concordix;

using Entries = QList<std::pair<int, QString>>;

namespace {

// "M<from>=t<from>" ... "M<to>=t<to>", CR LF ended, as a file made on Windows has them.
QByteArray keys(int from, int to, int skip = -1)
{
    // Both ends are included, so keys(0, 75) gives 76 entries. The default skip of -1 matches no
    // index as long as from is not negative.
    QByteArray out;
    for (int i = from; i <= to; ++i) {
        if (i != skip)
            out += "M" + QByteArray::number(i) + "=t" + QByteArray::number(i) + "\r\n";
    }
    return out;
}

QByteArray utf16le(const QString& text)
{
    // WriteBom puts the bytes FF FE in front, which mark the text as little-endian UTF-16.
    QStringEncoder enc(QStringEncoder::Utf16LE, QStringEncoder::Flag::WriteBom);
    return enc(text);
}

QByteArray windows1252(const QString& text)
{
    // This encoding is asked for by name because QStringConverter has no enum value for it, so it
    // depends on the converters the Qt build supports.
    QStringEncoder enc("windows-1252");
    return enc(text);
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    // The destructor closes and flushes the file on return, so a load that follows sees all the
    // bytes. A failing check returns from this helper only: the test is marked as failed, but its
    // caller carries on.
    QFile f(path);
    QVERIFY2(f.open(QIODevice::WriteOnly), qPrintable(path));
    QCOMPARE(f.write(bytes), bytes.size());
}

} // namespace

class tst_MessageTable : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup();
    void load_data();
    void load();
    void unreadableFileGivesEmptyTable_data();
    void unreadableFileGivesEmptyTable();
    void readBeyondTable_data();
    void readBeyondTable();
    void publishReplacesWholeTable();
    void snapshotOutlivesPublish();
    void readersNeverSeeMixedTable();
};

void tst_MessageTable::cleanup()
{
    // Qt Test calls this after each test function and each data row. The published table is shared
    // by the whole process, so without this a test would start with the table of the one before;
    // publishReplacesWholeTable begins by expecting size 0.
    MessageTable::publish(nullptr);
}

void tst_MessageTable::load_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("length");
    // Holds only the indexes worth checking, not the whole table. The alias also keeps the comma
    // of std::pair<int, QString> out of the QFETCH macro, which would split its arguments there.
    QTest::addColumn<Entries>("entries");

    const QByteArray head = "[traducao]\r\n";
    QTest::newRow("exactly M0..M75") << head + keys(0, 75) << 76
                                     << Entries{{0, "t0"}, {40, "t40"}, {75, "t75"}};
    // The length is the number of keys in the section, whatever their names: 76 + 4 = 80. The
    // other keys add slots 76 to 79, but their values land nowhere, so those slots read as empty.
    QTest::newRow("M0..M75 and four other keys")
        << head + keys(0, 75) + "A=a\r\nB=b\r\nC=c\r\nD=d\r\n" << 80
        << Entries{{75, "t75"}, {76, ""}, {77, ""}, {78, ""}, {79, ""}};
    QTest::newRow("M0..M77 and two other keys")
        << head + keys(0, 77) + "A=a\r\nB=b\r\n" << 80
        << Entries{{76, "t76"}, {77, "t77"}, {78, ""}, {79, ""}};
    QTest::newRow("M0..M74 and X") << head + keys(0, 74) + "X=x\r\n" << 76
                                   << Entries{{74, "t74"}, {75, ""}};
    // M0 to M76 without M10 makes 76 keys, so the table ends at index 75. M10 leaves an empty slot
    // rather than shifting later texts down, and M76 falls outside.
    QTest::newRow("M10 missing, 76 keys") << head + keys(0, 76, 10) << 76
                                          << Entries{{9, "t9"}, {10, ""}, {11, "t11"}, {75, "t75"}};
    // Two keys give indexes 0 and 1 only, so the text of M5 is dropped.
    QTest::newRow("keys beyond the count are not read") << head + "M0=a\r\nM5=f\r\n" << 2
                                                        << Entries{{0, "a"}, {1, ""}};
    // Each | in a value becomes a CR LF line break, also when doubled or at either end.
    QTest::newRow("one | between two words")
        << head + "M0=um|dois\r\n" << 1 << Entries{{0, "um\r\ndois"}};
    QTest::newRow("two | in a row")
        << head + "M0=um||dois\r\n" << 1 << Entries{{0, "um\r\n\r\ndois"}};
    QTest::newRow("| at both ends")
        << head + "M0=|meio|\r\n" << 1 << Entries{{0, "\r\nmeio\r\n"}};
    QTest::newRow("no | unchanged")
        << head + "M0=Pasta Origem: 50% ; & \\ fim\r\n" << 1
        << Entries{{0, "Pasta Origem: 50% ; & \\ fim"}};
    QTest::newRow("key m5 in lower case is M5")
        << head + keys(0, 4) + "m5=lower\r\n" << 6 << Entries{{5, "lower"}};
    QTest::newRow("key M05 is not M5")
        << head + keys(0, 4) + "M05=zero\r\n" << 6 << Entries{{4, "t4"}, {5, ""}};
    // Key names match without regard to case, so m1 repeats M1. Three keys give three slots, and
    // slot 2 stays empty because no M2 exists.
    QTest::newRow("a key given twice reads as its first entry, both count")
        << head + "M1=first\r\nM0=a\r\nm1=second\r\n" << 3 << Entries{{0, "a"}, {1, "first"}, {2, ""}};
    // The first three keys count towards the length although none is the exact spelling of an
    // index. The commented line does not count, or the length would be 4.
    QTest::newRow("M00, M+1, M1x and a commented key fill nothing")
        << head + "M00=a\r\nM+1=b\r\nM1x=c\r\n;M2=d\r\n" << 3 << Entries{{0, ""}, {1, ""}, {2, ""}};
    QTest::newRow("section name in capitals")
        << QByteArray("[TRADUCAO]\r\nm0=x\r\nM1=y\r\n") << 2 << Entries{{0, "x"}, {1, "y"}};
    // Keys stand both before and after the wanted section, so the count must start at its header
    // and stop at the next one.
    QTest::newRow("keys of other sections do not count")
        << QByteArray("[info]\r\nidioma=X\r\nM3=no\r\n[traducao]\r\nM0=a\r\n[mensagem]\r\nM1=b\r\n")
        << 1 << Entries{{0, "a"}};
    QTest::newRow("empty section") << QByteArray("[traducao]\r\n[info]\r\nidioma=X\r\n") << 0
                                   << Entries{};
    QTest::newRow("blanks around the value dropped")
        << head + "M0=   Parar  \r\n" << 1 << Entries{{0, "Parar"}};
    QTest::newRow("quotes keep a trailing blank")
        << head + "M0=\"Copiando: \"\r\n" << 1 << Entries{{0, "Copiando: "}};
    QTest::newRow("LF line ends") << QByteArray("[traducao]\nM0=a\nM1=b|c\n") << 2
                                  << Entries{{0, "a"}, {1, "b\r\nc"}};
    QTest::newRow("value cut to 2047 characters")
        << head + "M0=" + QByteArray(3000, 'x') + "\r\n" << 1
        << Entries{{0, QString(2047, QLatin1Char('x'))}};
    QTest::newRow("UTF-8 without BOM")
        << QByteArray("[traducao]\r\nM0=Opções|Único\r\n") << 1
        << Entries{{0, QString::fromUtf8("Opções\r\nÚnico")}};
    // The BOM sits directly before the bracket of the section line, so it has to be removed before
    // that line can be recognised.
    QTest::newRow("UTF-8 with BOM")
        << QByteArray("\xEF\xBB\xBF[traducao]\r\nM0=Memória\r\n") << 1
        << Entries{{0, QString::fromUtf8("Memória")}};
    QTest::newRow("UTF-16LE with BOM")
        << utf16le(QString::fromUtf8("[traducao]\r\nM0=Ελληνικά|日本語\r\nM1=ok\r\n")) << 2
        << Entries{{0, QString::fromUtf8("Ελληνικά\r\n日本語")}, {1, "ok"}};
    // In this encoding ç and õ are the single bytes E7 and F5, which together are not valid UTF-8,
    // so the loader cannot read this file as UTF-8.
    QTest::newRow("Windows-1252")
        << windows1252(QString::fromUtf8("[traducao]\r\nM0=Opções\r\nM1=Incluir Subdiretórios\r\n"))
        << 2
        << Entries{{0, QString::fromUtf8("Opções")}, {1, QString::fromUtf8("Incluir Subdiretórios")}};
}

void tst_MessageTable::load()
{
    QFETCH(QByteArray, file);
    QFETCH(int, length);
    QFETCH(Entries, entries);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("idioma.ini"));
    writeFile(path, file);

    const MessageList table = MessageTable::load(path);
    // A failing check returns from the test, so a null table is never dereferenced and, after the
    // size check, at() is not reached with a table of the wrong length.
    QVERIFY(table);
    QCOMPARE(table->size(), length);
    for (const auto& [index, text] : entries)
        QCOMPARE(table->at(index), text);
}

void tst_MessageTable::unreadableFileGivesEmptyTable_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("missing file") << "missing";
    QTest::newRow("no section traducao") << "nosection";
    QTest::newRow("a folder") << "folder";
    QTest::newRow("a FIFO") << "fifo";
}

void tst_MessageTable::unreadableFileGivesEmptyTable()
{
    // The kind "missing" matches none of the branches below, so nothing is created at the path.
    QFETCH(QString, kind);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("idioma.ini"));
    if (kind == QLatin1String("nosection"))
        writeFile(path, "[info]\r\nidioma=X\r\nM0=a\r\n");
    else if (kind == QLatin1String("folder"))
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("idioma.ini")));
    else if (kind == QLatin1String("fifo"))
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);

    // A FIFO nobody writes to would block a reader for good: it must read as no file.
    const MessageList table = MessageTable::load(path);
    // Failure is reported as an empty table, not as null, so the result can be published or read
    // without a null check.
    QVERIFY(table);
    QCOMPARE(table->size(), 0);
}

void tst_MessageTable::readBeyondTable_data()
{
    QTest::addColumn<QStringList>("table");
    QTest::addColumn<int>("n");
    QTest::addColumn<QString>("expected");

    const QStringList three{"a", "b", ""};
    QTest::newRow("inside the table") << three << 0 << "a";
    // An index inside the table returns its entry even when that is empty. The built-in design
    // text is used only from the table's size onwards, here from index 3.
    QTest::newRow("empty entry inside the table stays empty") << three << 2 << "";
    QTest::newRow("past the end reads the design text") << three << 3 << "Idioma:";
    QTest::newRow("empty table, digest prefix") << QStringList() << 40 << "MD5:";
    QTest::newRow("empty table, verify button") << QStringList() << 9 << "&Verificar";
    QTest::newRow("empty table, two-line tab caption")
        << QStringList() << 0 << QString::fromUtf8("MD5 \r\nÚnico Arquivo");
    QTest::newRow("empty table, check box with line break")
        << QStringList() << 4 << QString::fromUtf8("Formulário\r\nSempre No Topo");
    QTest::newRow("empty table, error kind of differing digests")
        << QStringList() << 33 << "Arquivos MD5 Diferente";
    QTest::newRow("empty table, copy failure report")
        << QStringList() << 76 << QString::fromUtf8("Não foi possível copiar %1 arquivo(s).");
    // With neither a table entry nor a design text for the number, the result is an empty string;
    // negative numbers end the same way.
    QTest::newRow("no such message") << QStringList() << 152 << "";
    QTest::newRow("negative number") << three << -1 << "";
    QTest::newRow("far beyond") << three << 100000 << "";
}

void tst_MessageTable::readBeyondTable()
{
    QFETCH(QStringList, table);
    QFETCH(int, n);
    QFETCH(QString, expected);

    // lerid takes no table argument and reads the one published last, so publishing has to come
    // first.
    MessageTable::publish(std::make_shared<const QStringList>(table));
    QCOMPARE(lerid(n), expected);
}

void tst_MessageTable::publishReplacesWholeTable()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString big = dir.filePath(QStringLiteral("big.ini"));
    const QString small = dir.filePath(QStringLiteral("small.ini"));
    writeFile(big, "[traducao]\r\n" + keys(0, 75));
    writeFile(small, "[traducao]\r\nM0=novo\r\nM1=outro\r\n");

    QCOMPARE(MessageTable::current()->size(), 0);
    MessageTable::publish(MessageTable::load(big));
    QCOMPARE(MessageTable::current()->size(), 76);
    // The text t75 shows that this constant is index 75, the last slot of the big table. In the
    // two-entry table below, the same index lies past the end.
    QCOMPARE(lerid(Msg::ShowHiddenOption), QStringLiteral("t75"));

    // A language with fewer keys shrinks the table; what it lacks reads as the design text.
    MessageTable::publish(MessageTable::load(small));
    QCOMPARE(MessageTable::current()->size(), 2);
    QCOMPARE(lerid(Msg::SingleFileTab), QStringLiteral("novo"));
    QCOMPARE(lerid(Msg::ShowHiddenOption), QStringLiteral("Mostrar Arquivos e Pastas Ocultos"));

    MessageTable::publish(nullptr);
    // Publishing null installs an empty table, so current() still returns something that can be
    // dereferenced.
    QVERIFY(MessageTable::current());
    QCOMPARE(MessageTable::current()->size(), 0);
}

void tst_MessageTable::snapshotOutlivesPublish()
{
    MessageTable::publish(std::make_shared<const QStringList>(QStringList{"velho"}));
    // This shared pointer keeps the old list alive after the next publish. The new table has
    // another length and another text, so a list changed in place would show up in the checks
    // below.
    const MessageList taken = MessageTable::current();
    const QString text = lerid(Msg::SingleFileTab);
    MessageTable::publish(std::make_shared<const QStringList>(QStringList{"novo", "x"}));
    QCOMPARE(taken->size(), 1);
    QCOMPARE(taken->at(0), QStringLiteral("velho"));
    QCOMPARE(text, QStringLiteral("velho"));
    QCOMPARE(lerid(Msg::SingleFileTab), QStringLiteral("novo"));
}

void tst_MessageTable::readersNeverSeeMixedTable()
{
    // Two tables that differ in length and in every entry: a reader that ever saw a table of one
    // length holding the other's texts, or a mix of both, caught a table while it was replaced.
    const auto a = std::make_shared<const QStringList>(QStringList(76, QStringLiteral("a")));
    const auto b = std::make_shared<const QStringList>(QStringList(40, QStringLiteral("b")));
    // Must come before the readers start: the empty table left by cleanup has size 0, which they
    // would count as mixed.
    MessageTable::publish(a);

    std::atomic<bool> done{false};
    // Readers count mismatches instead of using QCOMPARE, whose return on failure would only leave
    // the lambda. The main thread checks the total at the end.
    std::atomic<int> mixed{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r) {
        readers.emplace_back([&] {
            while (!done.load()) {
                // One snapshot serves the whole pass. Calling current() again for the texts could
                // fetch the other table and report a mix that never existed.
                const MessageList t = MessageTable::current();
                const QString expected = t->size() == 76 ? QStringLiteral("a") : QStringLiteral("b");
                if (t->size() != 76 && t->size() != 40)
                    ++mixed;
                for (const QString& s : *t) {
                    if (s != expected)
                        ++mixed;
                }
            }
        });
    }
    // Odd rounds publish a and even rounds b, so the table changes on every round while the
    // readers run.
    for (int i = 0; i < 20000; ++i)
        MessageTable::publish(i % 2 ? a : b);
    // The flag ends the readers' loops, and joining them comes before the check. They use done and
    // mixed by reference, so they must have finished before this function returns, and the count
    // is final only then.
    done = true;
    for (auto& t : readers)
        t.join();
    QCOMPARE(mixed.load(), 0);
}

// Runs the tests under QCoreApplication, so no display is needed. The moc file is included below
// because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_MessageTable)
#include "tst_messagetable.moc"
