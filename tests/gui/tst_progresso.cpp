// The progress dialog of a folder verification on a large file: the bar moves by bytes while the
// file is read, the counter and the file line name the file in hand, and the bytes, throughput and
// time left show on the real widgets, unclipped, in each language. Sparse files keep it quick.

#include "app/JanelaConcordix.h"
#include "core/MessageTable.h"
#include "core/PathCodec.h"
#include "dialogs/FormMultiplos.h"
#include "workers/ThreadMD5Multiplo.h"

#include "GuiTestSupport.h"

#include "../core/FileTestSupport.h"

#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <atomic>
#include <chrono>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace concordix;
using namespace guitest;

namespace {

// `format` with each "%n" standing for `args[n-1]` (a pattern), the rest literal.
QRegularExpression patternOf(const QString& format, const QStringList& args)
{
    static const QRegularExpression placeholder(QStringLiteral("%([1-9])"));
    QString pattern = QStringLiteral("^");
    qsizetype at = 0;
    for (auto it = placeholder.globalMatch(format); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        pattern += QRegularExpression::escape(format.mid(at, m.capturedStart() - at));
        pattern += QLatin1Char('(') + args.value(m.captured(1).toInt() - 1) + QLatin1Char(')');
        at = m.capturedEnd();
    }
    pattern += QRegularExpression::escape(format.mid(at)) + QLatin1Char('$');
    return QRegularExpression(pattern);
}

// Sizes in the number format of the language in force: a full stop or a comma before the decimal.
// A figure may have a group separator of its language (Spanish "1.008,1 MiB").
const QString kSize = QStringLiteral("[0-9]+([.,\u00a0 ][0-9]{3})*([.,][0-9])? (bytes|KiB|MiB|GiB)");
const QString kTime = QStringLiteral("[0-9]{2}:[0-9]{2}:[0-9]{2}");

WorkFigures figures(std::uint64_t done, std::uint64_t total, bool final, std::uint64_t read)
{
    WorkFigures f;
    f.done = done;
    f.total = total;
    f.totalFinal = final;
    f.bytesRead = read;
    return f;
}

} // namespace

class tst_Progresso : public MainWindowTest
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void formatBytes_data();
    void formatBytes();
    void barNeverGoesBack();
    void estimatesOnceMeaningful();
    void estimatesByFilesAndBytes_data();
    void estimatesByFilesAndBytes();
    void largeFileMidRun_data();
    void largeFileMidRun();
};

void tst_Progresso::initTestCase()
{
    QVERIFY(openMainWindow());
}

void tst_Progresso::cleanupTestCase()
{
    closeMainWindow();
}

void tst_Progresso::init()
{
    m_answers->reset();
    showFolderPage();
}

void tst_Progresso::cleanup()
{
    ThreadMD5Multiplo::setDigestHooks({});
    WAIT_FOR_RUN_END();
    QVERIFY(!form_multiplos());
}

void tst_Progresso::formatBytes_data()
{
    QTest::addColumn<double>("bytes");
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("text");
    QTest::newRow("none") << 0.0 << "C" << "0 bytes";
    QTest::newRow("below a KiB") << 1023.0 << "C" << "1023 bytes";
    QTest::newRow("one KiB") << 1024.0 << "C" << "1.0 KiB";
    QTest::newRow("a KiB and a half") << 1536.0 << "C" << "1.5 KiB";
    QTest::newRow("three figures") << 153.0 * 1024 * 1024 << "C" << "153.0 MiB";
    QTest::newRow("rounds to 100") << 99.97 * 1024 * 1024 << "C" << "100.0 MiB";
    QTest::newRow("eight GiB") << 8.0 * (1 << 30) << "C" << "8.0 GiB";
    QTest::newRow("TiB") << 2.5 * 1024 * 1024 * 1024 * 1024 << "C" << "2.5 TiB";
    QTest::newRow("negative reads as none") << -5.0 << "C" << "0 bytes";
    QTest::newRow("Portuguese decimal comma") << 1536.0 << "pt_BR" << "1,5 KiB";
    QTest::newRow("German decimal comma") << 8.0 * (1 << 30) << "de_DE" << "8,0 GiB";
}

void tst_Progresso::formatBytes()
{
    QFETCH(double, bytes);
    QFETCH(QString, locale);
    QFETCH(QString, text);
    QCOMPARE(concordix::formatBytes(bytes, QLocale(locale)), text);
}

// While files are listed the total grows, so the share done may fall: the bar stays. Work past
// the total (a destination larger than its source) stops at the end.
void tst_Progresso::barNeverGoesBack()
{
    ProgressMeter m;
    m.restart(0);
    QCOMPARE(m.update(0, figures(0, 0, false, 0)), 0);
    QCOMPARE(m.update(33, figures(50, 100, false, 50)), 5000);
    QCOMPARE(m.update(66, figures(60, 400, false, 60)), 5000);
    QCOMPARE(m.update(99, figures(300, 400, true, 300)), 7500);
    QCOMPARE(m.update(132, figures(900, 400, true, 900)), ProgressMeter::kBarSteps);
    // Totals beyond what an int or a double's product would hold.
    ProgressMeter big;
    big.restart(0);
    const std::uint64_t huge = std::uint64_t(1) << 62;
    QCOMPARE(big.update(0, figures(huge / 4, huge, true, 0)), ProgressMeter::kBarSteps / 4);
}

// No throughput before two seconds of the run, then the bytes read a second over the last few
// seconds; the time left only once the total is final; nothing while nothing is read; and a
// restart (a declined stop) waits again.
void tst_Progresso::estimatesOnceMeaningful()
{
    constexpr std::uint64_t kRate = 100'000'000; // bytes (and work) a second
    constexpr std::uint64_t kTotal = 1'000'000'000;
    ProgressMeter m;
    m.restart(0);
    qint64 ms = 0;
    std::uint64_t read = 0;
    auto feed = [&](qint64 untilMs, bool final, bool reading) {
        for (; ms <= untilMs; ms += 33) {
            if (reading)
                read = kRate * std::uint64_t(ms) / 1000;
            m.update(ms, figures(read, kTotal, final, read));
        }
    };
    feed(1900, false, true);
    QVERIFY(m.bytesPerSecond() < 0);
    QVERIFY(m.secondsLeft() < 0);
    feed(3000, false, true);
    QVERIFY2(qAbs(m.bytesPerSecond() - double(kRate)) < kRate / 50, qPrintable(QString::number(m.bytesPerSecond())));
    QVERIFY(m.secondsLeft() < 0); // still listing
    feed(4000, true, true);
    QVERIFY(qAbs(m.secondsLeft() - 6) <= 1);
    // Stalled: once the window holds no read, no figure is shown.
    feed(10000, true, false);
    QVERIFY(m.bytesPerSecond() < 0);
    QVERIFY(m.secondsLeft() < 0);
    m.restart(ms);
    feed(ms + 1500, true, true);
    QVERIFY(m.bytesPerSecond() < 0);
}

void tst_Progresso::estimatesByFilesAndBytes_data()
{
    QTest::addColumn<qint64>("files");
    QTest::addColumn<double>("fileBytes");    // each file's size, on each side
    QTest::addColumn<double>("bytesPerSec");  // read, both sides, until all are read
    QTest::addColumn<double>("filesPerSec");  // files finished
    QTest::addColumn<bool>("accelerating");   // the pace grows with the square of the time
    QTest::addColumn<qint64>("expectedLeft"); // seconds at 4 s into the run; -1: not shown
    QTest::addColumn<bool>("filesRateShown");

    // 10,000 files of 1 KiB: their bytes are all read by 2.5 s, yet files finish at 1,000 a
    // second, so 6,000 files take 6 s more, whatever the bytes say.
    QTest::newRow("tiny files: the files' pace decides")
        << qint64(10000) << 1024.0 << 8192000.0 << 1000.0 << false << qint64(6) << true;
    // Four files of 1 GiB read at 500 MB/s, none finished yet: by bytes, about 14.2 s left.
    QTest::newRow("big files: the bytes decide, files not counted")
        << qint64(4) << double(1 << 30) << 500e6 << 0.0 << false << qint64(15) << false;
    // A pace that keeps changing gives no figure rather than a wrong one.
    QTest::newRow("a pace not yet steady is not shown")
        << qint64(10000) << 1024.0 << 0.0 << 0.0 << true << qint64(-1) << false;
}

void tst_Progresso::estimatesByFilesAndBytes()
{
    QFETCH(qint64, files);
    QFETCH(double, fileBytes);
    QFETCH(double, bytesPerSec);
    QFETCH(double, filesPerSec);
    QFETCH(bool, accelerating);
    QFETCH(qint64, expectedLeft);
    QFETCH(bool, filesRateShown);
    const std::uint64_t bytesTotal = std::uint64_t(2 * fileBytes * double(files));
    ProgressMeter m;
    m.restart(0);
    for (qint64 ms = 0; ms <= 4000; ms += 33) {
        const double t = double(ms) / 1000.0;
        WorkFigures f;
        f.totalFinal = true;
        f.filesTotal = files;
        f.bytesTotal = bytesTotal;
        if (accelerating) {
            const double share = std::min(1.0, t * t * t / 200.0);
            f.bytesRead = std::uint64_t(share * double(bytesTotal));
            f.filesDone = qint64(share * double(files));
        } else {
            f.bytesRead = std::min(bytesTotal, std::uint64_t(bytesPerSec * t));
            f.filesDone = std::min(files, qint64(filesPerSec * t));
        }
        f.bytesDone = f.bytesRead;
        // Work as a run counts it: bytes on both sides and a little per file.
        f.total = bytesTotal + 2 * VerifyProgress::kFileWork * std::uint64_t(files);
        f.done = f.bytesDone + 2 * VerifyProgress::kFileWork * std::uint64_t(f.filesDone);
        m.update(ms, f);
    }
    if (expectedLeft < 0) {
        QVERIFY2(m.secondsLeft() < 0, qPrintable(QString::number(m.secondsLeft())));
        QVERIFY2(m.bytesPerSecond() < 0, qPrintable(QString::number(m.bytesPerSecond())));
    } else {
        QVERIFY2(qAbs(m.secondsLeft() - expectedLeft) <= 1, qPrintable(QString::number(m.secondsLeft())));
    }
    if (filesRateShown)
        QVERIFY2(qAbs(m.filesPerSecond() - filesPerSec) < filesPerSec / 10,
                 qPrintable(QString::number(m.filesPerSecond())));
    else
        QVERIFY(m.filesPerSecond() < 0);
}

void tst_Progresso::largeFileMidRun_data()
{
    QTest::addColumn<QString>("language");
    QTest::newRow("portugues") << "portugues.ini";
    QTest::newRow("english") << "english.ini";
    QTest::newRow("espanol") << "espanol.ini";
}

// A 2 GiB pair and a small one. The digests are slowed a little so that the run lasts beyond
// the estimates' first two seconds, then held while the dialog is looked at, then stopped.
void tst_Progresso::largeFileMidRun()
{
    QFETCH(QString, language);
    const MessageList before = MessageTable::current();
    MessageTable::publish(MessageTable::load(QStringLiteral(CONCORDIX_SOURCE_DIR "/Idiomas/") + language));
    auto restore = qScopeGuard([&] { MessageTable::publish(before); });

    constexpr off_t kBig = off_t(2) << 30;
    QTemporaryDir dir;
    const QByteArray src = QFile::encodeName(dir.path()) + "/origem";
    const QByteArray dst = QFile::encodeName(dir.path()) + "/destino";
    QVERIFY(::mkdir(src.constData(), 0755) == 0 && ::mkdir(dst.constData(), 0755) == 0);
    const QByteArray bigName = "a_" + QByteArray(150, 'n') + ".bin";
    QVERIFY(testsupport::makeSparseFile(src + '/' + bigName, kBig) && testsupport::makeSparseFile(dst + '/' + bigName, kBig));
    QVERIFY(testsupport::makeSparseFile(src + "/b.txt", 10) && testsupport::makeSparseFile(dst + "/b.txt", 10));

    auto hold = std::make_shared<std::atomic<bool>>(false);
    auto held = std::make_shared<std::atomic<int>>(0);
    DigestHooks hooks;
    hooks.interrupt = [hold, held](const Interrupt& run) {
        std::this_thread::sleep_for(std::chrono::milliseconds(4)); // at most 250 MiB/s a thread
        if (hold->load()) {
            held->fetch_add(1);
            while (hold->load())
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            held->fetch_sub(1);
        }
        return run();
    };
    ThreadMD5Multiplo::setDigestHooks(hooks);
    // Whatever fails below, the run is let go and stopped, so the next case starts afresh.
    auto letGo = qScopeGuard([&] {
        hold->store(false);
        if (FormMultiplos* f = form_multiplos()) {
            if (auto* stop = guitest::control<QPushButton>(f, "bt_parar"); stop->isEnabled())
                stop->click();
        }
    });

    // Every position the bar takes, sampled far more often than it is refreshed.
    QList<int> positions;
    QTimer sampler;
    sampler.setInterval(5);
    connect(&sampler, &QTimer::timeout, this, [&] {
        if (FormMultiplos* f = form_multiplos()) {
            const int v = guitest::control<QProgressBar>(f, "progresso_final")->value();
            if (positions.isEmpty() || positions.last() != v)
                positions.append(v);
        }
    });
    sampler.start();

    m_answers->handle([&](QWidget* w, const Seen&) {
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->text() == lerid(Msg::StopQuestion))
            box->button(QMessageBox::Ok)->click();
    });
    control<QLineEdit>("pasta_origem")->setText(pathFromNative(src));
    control<QLineEdit>("pasta_destino")->setText(pathFromNative(dst));
    QTest::mouseClick(control<QToolButton>("bt_verificar02"), Qt::LeftButton);

    QTRY_VERIFY_WITH_TIMEOUT(form_multiplos(), kRunTimeoutMs);
    QPointer<FormMultiplos> form = form_multiplos();
    auto label = [&](const char* name) { return guitest::control<QLabel>(form, name); };
    QProgressBar* bar = guitest::control<QProgressBar>(form, "progresso_final");
    QTRY_VERIFY_WITH_TIMEOUT(!form || (!label("msg_taxa")->text().isEmpty()
                                       && !label("msg_falta")->text().isEmpty()),
                             kRunTimeoutMs);
    QVERIFY2(form, "the run ended before the estimates showed");
    hold->store(true);
    QTRY_VERIFY(held->load() > 0);

    QVERIFY2(bar->value() > 0 && bar->value() < bar->maximum(), qPrintable(QString::number(bar->value())));
    // Files finished: the big file (first in the list) is still in hand.
    QCOMPARE(label("tipo_msg")->text(), QStringLiteral("0 / 2"));
    QCOMPARE(label("title_processado")->text(), lerid(Msg::VerifyingFiles));
    // The file in hand by its name only, elided to the label, whole in its tip.
    const QString fileLine = lerid(Msg::VerifyingFile) + QLatin1Char(' ') + QString::fromLatin1(bigName);
    QCOMPARE(label("tip_arq")->toolTip(), fileLine);
    QVERIFY(label("tip_arq")->text().startsWith(lerid(Msg::VerifyingFile)));
    QVERIFY(label("tip_arq")->text().contains(QChar(0x2026)));
    // Bytes of both sides listed: twice 2 GiB and a little.
    const QString bytes = label("msg_lidos")->text();
    const QString fourGiB =
        QRegularExpression::escape(concordix::formatBytes(4.0 * (1 << 30), sizeLocale()));
    QVERIFY2(patternOf(lerid(Msg::BytesRead), {kSize, fourGiB}).match(bytes).hasMatch(),
             qPrintable(bytes));
    QVERIFY2(patternOf(lerid(Msg::Rate), {kSize}).match(label("msg_taxa")->text()).hasMatch(),
             qPrintable(label("msg_taxa")->text()));
    QVERIFY2(patternOf(lerid(Msg::TimeLeft), {kTime}).match(label("msg_falta")->text()).hasMatch(),
             qPrintable(label("msg_falta")->text()));

    // Nothing clipped, nothing widened: every text fits its control inside the fixed dialog.
    QCOMPARE(form->size(), QSize(505, 138));
    for (QLabel* l : form->findChildren<QLabel*>()) {
        QVERIFY2(l->fontMetrics().horizontalAdvance(l->text()) <= l->contentsRect().width(),
                 qPrintable(l->objectName() + QLatin1String(": ") + l->text()));
        QVERIFY2(form->rect().contains(l->geometry()), qPrintable(l->objectName()));
    }
    for (QPushButton* b : form->findChildren<QPushButton*>()) {
        QVERIFY2(b->sizeHint().width() <= b->width(),
                 qPrintable(b->objectName() + QLatin1String(": ") + b->text()));
    }
    QTest::qWait(100);
    saveShot(form, QStringLiteral("progress_") + QString(QTest::currentDataTag()));

    hold->store(false);
    QTest::mouseClick(guitest::control<QPushButton>(form, "bt_parar"), Qt::LeftButton);
    WAIT_FOR_RUN_END();
    letGo.dismiss();
    sampler.stop();
    QCOMPARE(m_answers->texts(), (QStringList{lerid(Msg::StopQuestion), lerid(Msg::RunStopped)}));
    QVERIFY(positions.size() > 2);
    for (int i = 1; i < positions.size(); ++i)
        QVERIFY2(positions.at(i) > positions.at(i - 1), "the bar went back");
}

CONCORDIX_GUI_TEST_MAIN(tst_Progresso)

#include "tst_progresso.moc"
