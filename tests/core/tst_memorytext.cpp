/*
 * Checks memoryText, which turns a byte count into mebibytes with one decimal and the locale's
 * decimal separator. Fixed cases cover locales, rounding edges and extreme sizes, and one test
 * covers the call that names no locale. Longer sweeps compare the result with a separate printf
 * calculation, byte by byte in chosen ranges and then at pseudo-random counts.
 */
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

    constexpr quint64 MiB = 1024 * 1024;
    QTest::newRow("whole mebibytes keep their decimal") << 15 * MiB << br << "15,0 MiB";
    QTest::newRow("one decimal, point locale") << quint64(55025664) << us << "52.5 MiB";
    QTest::newRow("one decimal, comma locale") << quint64(55025664) << br << "52,5 MiB";
    QTest::newRow("one decimal, German comma") << quint64(55025664) << de << "52,5 MiB";
    QTest::newRow("C locale point") << quint64(55025664) << c << "52.5 MiB";
    QTest::newRow("no thousands separator (US)") << 1234567 * MiB << us << "1234567.0 MiB";
    QTest::newRow("no thousands separator (CH)") << 1234567 * MiB << ch << "1234567.0 MiB";
    // Only the separator is taken from the locale; the expected digits stay ASCII.
    QTest::newRow("ASCII digits under Arabic") << 15 * MiB << ar << "15" + ar.decimalPoint() + "0 MiB";
    QTest::newRow("zero") << quint64(0) << br << "0,0 MiB";
    // 0.05 MiB is 52428.8 bytes, so no whole count lies on this edge: 52428 falls below it and
    // 52429 above.
    QTest::newRow("just under 0.05 rounds down") << quint64(52428) << us << "0.0 MiB";
    QTest::newRow("just over 0.05 rounds up") << quint64(52429) << us << "0.1 MiB";
    QTest::newRow("x.95 carries into the integer") << 2 * MiB - 1 << us << "2.0 MiB";
    QTest::newRow("half a mebibyte") << MiB / 2 << us << "0.5 MiB";
    QTest::newRow("largest 32-bit count") << quint64(0xFFFFFFFFULL) << us << "4096.0 MiB";
    QTest::newRow("beyond 32 bits (6 GiB + 100)") << 6 * 1024 * MiB + 100 << us << "6144.0 MiB";
    // (2^64 - 1) / 2^20 is just short of 2^44 = 17592186044416 and rounds up to it. Adding a
    // rounding term to the byte count in 64 bits would wrap here.
    QTest::newRow("largest 64-bit count") << quint64(~0ULL) << us << "17592186044416.0 MiB";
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
    // A default-constructed QLocale takes the current default, so it can be put back later. That
    // happens before the comparisons, because a failing QCOMPARE returns at once and would leave
    // the changed default to later tests.
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Brazil));
    const QString comma = memoryText(15728640);
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom));
    const QString point = memoryText(15728640);
    QLocale::setDefault(saved);
    QCOMPARE(comma, QStringLiteral("15,0 MiB"));
    QCOMPARE(point, QStringLiteral("15.0 MiB"));
}

// An independent oracle: printf's correctly rounded "%.1f" of the exact quotient (every
// count / 2^20 below 2^53 is exact in a double).
void tst_MemoryText::agreesWithPrintfRounding_data()
{
    QTest::addColumn<quint64>("first");
    QTest::addColumn<quint64>("count");
    // The last count tried is 262143. The next one, 262144, is exactly 0.25 MiB, a tie between 0.2
    // and 0.3.
    QTest::newRow("first 256 KiB, byte by byte") << quint64(0) << quint64(262144);
    QTest::newRow("around 15 MiB") << quint64(15 * 1024 * 1024 - 131072) << quint64(262144);
    // Runs across 2^32, where a count held in 32 bits would wrap to zero.
    QTest::newRow("around 4 GiB") << quint64(0xFFFFFFFFULL - 131072) << quint64(262144);
}

void tst_MemoryText::agreesWithPrintfRounding()
{
    QFETCH(quint64, first);
    QFETCH(quint64, count);
    const QLocale us(QLocale::English, QLocale::UnitedStates);
    auto oracle = [](quint64 b) {
        return QString::asprintf("%.1f", double(b) / 1048576.0) + QStringLiteral(" MiB");
    };
    for (quint64 b = first; b < first + count; ++b) {
        const QString got = memoryText(b, us);
        if (got != oracle(b))
            QFAIL(qPrintable(QStringLiteral("%1 bytes: got %2, expected %3")
                                 .arg(b).arg(got, oracle(b))));
    }
    // And a spread of random counts below 2^53.
    QRandomGenerator rng(12345);
    // The shift leaves 53 bits, so double(b) is exact. The fixed seed gives the same counts in
    // every run and for every data row.
    for (int i = 0; i < 20000; ++i) {
        const quint64 b = rng.generate64() >> 11;
        if (memoryText(b, us) != oracle(b))
            QFAIL(qPrintable(QStringLiteral("%1 bytes: got %2, expected %3")
                                 .arg(b).arg(memoryText(b, us), oracle(b))));
    }
}

QTEST_GUILESS_MAIN(tst_MemoryText)
#include "tst_memorytext.moc"
