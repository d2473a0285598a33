#include "core/MemoryText.h"

#include <QRandomGenerator>
#include <QtTest>

using namespace concordix;

class tst_MemoryText : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void format_data();
    void format();
    void defaultLocaleIsUsed();
    void agreesWithPrintfRounding_data();
    void agreesWithPrintfRounding();
};

void tst_MemoryText::format_data()
{
    QTest::addColumn<quint64>("bytes");
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<QString>("expected");

    const QLocale c = QLocale::c();
    const QLocale us(QLocale::English, QLocale::UnitedStates);
    const QLocale br(QLocale::Portuguese, QLocale::Brazil);
    const QLocale de(QLocale::German, QLocale::Germany);
    const QLocale ch(QLocale::German, QLocale::Switzerland); // group separator is an apostrophe
    const QLocale ar(QLocale::Arabic, QLocale::Egypt);       // native digits are not ASCII

    QTest::newRow("whole kibibytes, no separator") << quint64(15728640) << br << "15360 K";
    QTest::newRow("one decimal, point locale") << quint64(15730000) << us << "15361.3 K";
    QTest::newRow("one decimal, comma locale") << quint64(15730000) << br << "15361,3 K";
    QTest::newRow("one decimal, German comma") << quint64(15730000) << de << "15361,3 K";
    QTest::newRow("C locale point") << quint64(15730000) << c << "15361.3 K";
    QTest::newRow("no thousands separator (US)") << quint64(1234567 * 1024ULL) << us << "1234567 K";
    QTest::newRow("no thousands separator (CH)") << quint64(1234567 * 1024ULL) << ch << "1234567 K";
    QTest::newRow("ASCII digits under Arabic") << quint64(15728640) << ar << "15360 K";
    QTest::newRow("zero") << quint64(0) << br << "0 K";
    QTest::newRow("51 bytes rounds down to 0") << quint64(51) << br << "0 K";
    QTest::newRow("52 bytes rounds up to 0.1") << quint64(52) << br << "0,1 K";
    QTest::newRow("1023 bytes carries to 1") << quint64(1023) << us << "1 K";
    QTest::newRow("x.95 carries into the integer") << quint64(2047) << us << "2 K";
    QTest::newRow("just under x.05 stays x") << quint64(1024 + 51) << us << "1 K";
    QTest::newRow("just over x.05 is x.1") << quint64(1024 + 52) << us << "1.1 K";
    QTest::newRow("half a kibibyte") << quint64(512) << us << "0.5 K";
    QTest::newRow("largest 32-bit count") << quint64(0xFFFFFFFFULL) << us << "4194304 K";
    QTest::newRow("beyond 32 bits (6 GiB + 100)") << quint64(6ULL * 1024 * 1024 * 1024 + 100) << us
                                                  << "6291456.1 K";
    QTest::newRow("largest 64-bit count") << quint64(~0ULL) << us << "18014398509481984 K";
}

void tst_MemoryText::format()
{
    QFETCH(quint64, bytes);
    QFETCH(QLocale, locale);
    QFETCH(QString, expected);
    QCOMPARE(memoryText(bytes, locale), expected);
}

void tst_MemoryText::defaultLocaleIsUsed()
{
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Brazil));
    const QString comma = memoryText(15730000);
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom));
    const QString point = memoryText(15730000);
    QLocale::setDefault(saved);
    QCOMPARE(comma, QStringLiteral("15361,3 K"));
    QCOMPARE(point, QStringLiteral("15361.3 K"));
}

// An independent oracle: printf's correctly rounded "%.1f" of the exact quotient (every
// count / 1024 below 2^53 is exact in a double), with a trailing ".0" removed.
void tst_MemoryText::agreesWithPrintfRounding_data()
{
    QTest::addColumn<quint64>("first");
    QTest::addColumn<quint64>("count");
    QTest::newRow("first 8 KiB, byte by byte") << quint64(0) << quint64(8192);
    QTest::newRow("around 15 MiB") << quint64(15 * 1024 * 1024 - 4096) << quint64(8192);
    QTest::newRow("around 4 GiB") << quint64(0xFFFFFFFFULL - 4096) << quint64(8192);
}

void tst_MemoryText::agreesWithPrintfRounding()
{
    QFETCH(quint64, first);
    QFETCH(quint64, count);
    const QLocale us(QLocale::English, QLocale::UnitedStates);
    auto oracle = [](quint64 b) {
        QString s = QString::asprintf("%.1f", double(b) / 1024.0);
        if (s.endsWith(QLatin1String(".0")))
            s.chop(2);
        return s + QStringLiteral(" K");
    };
    for (quint64 b = first; b < first + count; ++b) {
        const QString got = memoryText(b, us);
        if (got != oracle(b))
            QFAIL(qPrintable(QStringLiteral("%1 bytes: got %2, expected %3")
                                 .arg(b).arg(got, oracle(b))));
    }
    // And a spread of random counts below 2^53.
    QRandomGenerator rng(12345);
    for (int i = 0; i < 20000; ++i) {
        const quint64 b = rng.generate64() >> 11;
        if (memoryText(b, us) != oracle(b))
            QFAIL(qPrintable(QStringLiteral("%1 bytes: got %2, expected %3")
                                 .arg(b).arg(memoryText(b, us), oracle(b))));
    }
}

QTEST_GUILESS_MAIN(tst_MemoryText)
#include "tst_memorytext.moc"
