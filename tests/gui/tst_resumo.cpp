// What the summary of a folder run says beyond its counts, driven through the real window: how
// the copy was read (from the disk by default, through the cache with the option off, from memory
// on tmpfs), the sub-folders a run without "Incluir Subdiretórios" left out and its amber status,
// the lines added under the counts aligned like the others, and both folder options remembered.
// Screenshots of the summary and of the window's list in each language.

#include "GuiTestSupport.h"

#include "../core/FileTestSupport.h"
#include "../core/LoopMount.h"

#include "app/Traducao.h"
#include "core/Ini.h"
#include "core/MessageTable.h"
#include "core/PathCodec.h"
#include "dialogs/FormPasta.h"
#include "dialogs/ListaArquivosView.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>

#include <optional>

using namespace concordix;
using namespace guitest;
using namespace testsupport;

namespace {

QString shipped(const char* file)
{
    return QStringLiteral(CONCORDIX_SOURCE_DIR "/Idiomas/") + QLatin1String(file);
}

// The reading line as the summary shows it, built from the message table: all from the disk
// without `why`, else how many were not and why.
QString readLine(qint64 notRead, qint64 files, std::optional<Msg> why, const char* fileSystem)
{
    if (!why)
        return lerid(Msg::AllReadFromDevice);
    return lerid(Msg::SomeNotReadFromDevice).arg(QString::number(notRead), QString::number(files))
        + QLatin1Char('\n') + lerid(*why).arg(QString::number(notRead), QLatin1String(fileSystem));
}

} // namespace

class tst_Resumo : public MainWindowTest
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_scratch.isValid());
        QVERIFY(openMainWindow());
        if (!m_ext4.mountNewExt4(m_scratch.path("ext4.img"), qint64(64) << 20, m_scratch.path("ext4")))
            m_noExt4 = m_ext4.why();
        if (!m_tmpfs.mountMemory("tmpfs", m_scratch.path("tmpfs")))
            m_noTmpfs = m_tmpfs.why();
    }
    void cleanupTestCase()
    {
        closeMainWindow();
        m_ext4.unmount();
        m_tmpfs.unmount();
    }
    void init()
    {
        m_answers->reset();
        m_answers->questionAnswer = QMessageBox::No;
        control<QCheckBox>("rz_subdiretorios")->setChecked(true);
        control<QCheckBox>("rz_extras")->setChecked(false);
        control<QCheckBox>("rz_ler_disco")->setChecked(true);
        traduzir(*m_janela, shipped("portugues.ini"));
        showFolderPage();
    }
    void cleanup() { WAIT_FOR_RUN_END(); }

    void readTheCopy_data();
    void readTheCopy();
    void subfoldersLeftOut_data();
    void subfoldersLeftOut();
    void optionsRemembered_data();
    void optionsRemembered();
    void screenshots_data();
    void screenshots();

private:
    void runOn(const QByteArray& source, const QByteArray& destination)
    {
        lista()->clear();
        putFolderInEdit(control<QLineEdit>("pasta_origem"), pathFromNative(source));
        putFolderInEdit(control<QLineEdit>("pasta_destino"), pathFromNative(destination));
        QTest::mouseClick(control<QToolButton>("bt_verificar02"), Qt::LeftButton);
        QTRY_VERIFY(ThreadMD5Multiplo::runUnderWay());
        WAIT_FOR_RUN_END();
        WAIT_FOR_IDLE();
    }
    const Seen* summary() const
    {
        for (const Seen& s : m_answers->seen)
            if (s.objectName == QLatin1String("form_final"))
                return &s;
        return nullptr;
    }

    Scratch m_scratch;
    Mounted m_ext4;
    Mounted m_tmpfs;
    QString m_noExt4;
    QString m_noTmpfs;
};

// A copy on an ext4 image whose bytes were changed below the mounted file system while the page
// cache still holds what was written: read from the disk (the default) the run finds the
// difference; with the option off it reads the cache and finds none. On tmpfs memory is the
// medium, and the summary says so.
void tst_Resumo::readTheCopy_data()
{
    QTest::addColumn<QByteArray>("medium");     // "ext4" or "tmpfs"
    QTest::addColumn<bool>("fromDisk");         // the window's option
    QTest::addColumn<bool>("changedBelow");     // bytes changed in the image, below the cache
    QTest::addColumn<int>("rows");
    QTest::addColumn<std::optional<Msg>>("why"); // none: all from the disk; else some not, why
    const std::optional<Msg> allFromDisk;
    QTest::newRow("ext4, changed below, from the disk")
        << QByteArray("ext4") << true << true << 1 << allFromDisk;
    QTest::newRow("ext4, changed below, option off")
        << QByteArray("ext4") << false << true << 0 << std::optional(Msg::ReadCachedAsAsked);
    QTest::newRow("ext4, unchanged, from the disk")
        << QByteArray("ext4") << true << false << 0 << allFromDisk;
    QTest::newRow("tmpfs: memory is the medium")
        << QByteArray("tmpfs") << true << false << 0 << std::optional(Msg::ReadFromMemory);
}

void tst_Resumo::readTheCopy()
{
    QFETCH(QByteArray, medium);
    QFETCH(bool, fromDisk);
    QFETCH(bool, changedBelow);
    QFETCH(int, rows);
    QFETCH(std::optional<Msg>, why);
    const bool ext4 = medium == "ext4";
    if (ext4 && !m_noExt4.isEmpty())
        QSKIP(qPrintable(m_noExt4));
    if (!ext4 && !m_noTmpfs.isEmpty())
        QSKIP(qPrintable(m_noTmpfs));

    QTemporaryDir source;
    QVERIFY(source.isValid());
    const QByteArray mount = ext4 ? m_ext4.mountPoint() : m_tmpfs.mountPoint();
    QTemporaryDir destination(QString::fromUtf8(mount + "/run-XXXXXX"));
    QVERIFY(destination.isValid());
    const QByteArray content = patternBytes(qint64(1) << 20, 7);
    const QByteArray src = QFile::encodeName(source.path());
    const QByteArray dst = QFile::encodeName(destination.path());
    QVERIFY(writeFile(src + "/dados.bin", content));
    QVERIFY(writeFile(src + "/igual.txt", "same"));
    QVERIFY(writeFile(dst + "/dados.bin", content));
    QVERIFY(writeFile(dst + "/igual.txt", "same"));
    ::sync();
    if (changedBelow) {
        QCOMPARE(readFile(dst + "/dados.bin"), content); // the cache holds the file
        const std::optional<qint64> onDisk = physicalOffset(dst + "/dados.bin", 5000);
        QVERIFY(onDisk);
        QVERIFY(overwriteAt(m_ext4.image(), *onDisk, "CHANGED!"));
        QCOMPARE(md5sumOf(dst + "/dados.bin"), md5sumOf(src + "/dados.bin")); // peers see the cache
    }

    control<QCheckBox>("rz_ler_disco")->setChecked(fromDisk);
    runOn(src, dst);

    const Seen* s = summary();
    QVERIFY(s);
    QCOMPARE(lista()->rowCount(), rows);
    if (rows > 0) {
        QCOMPARE(lista()->row(0).kind, RejectKind::Differs);
        QCOMPARE(lista()->row(0).relativePath, QStringLiteral("dados.bin"));
    }
    QCOMPARE(s->labels.value("r05"), rows > 0 ? lerid(Msg::SomeRejected) : lerid(Msg::AllApproved));
    QCOMPARE(s->labels.value("m09"), lerid(Msg::CopyReadLabel) + QLatin1Char(':'));
    QCOMPARE(s->labels.value("r09"), readLine(2, 2, why, medium.constData()));
}

// Off, over a source with sub-folders: how many were left out, and not the plain green status.
void tst_Resumo::subfoldersLeftOut_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<bool>("recursive");
    QTest::addColumn<QByteArrayList>("tree");
    QTest::addColumn<int>("leftOut");
    QTest::addColumn<Msg>("status");
    QTest::newRow("off, three sub-folders") << "portugues.ini" << false
        << QByteArrayList{"b:a=1", "b:x/1=1", "b:y/2=2", "s:z/"} << 3 << Msg::ApprovedSubfoldersLeftOut;
    QTest::newRow("off, a sub-folder holding a difference, English") << "english.ini" << false
        << QByteArrayList{"b:a=1", "s:x/1=1", "d:x/1=2"} << 1 << Msg::ApprovedSubfoldersLeftOut;
    QTest::newRow("off, no sub-folder") << "portugues.ini" << false
        << QByteArrayList{"b:a=1", "b:b=2"} << 0 << Msg::AllApproved;
    QTest::newRow("on") << "portugues.ini" << true
        << QByteArrayList{"b:a=1", "b:x/1=1"} << 0 << Msg::AllApproved;
    QTest::newRow("off, two sub-folders, Spanish") << "espanol.ini" << false
        << QByteArrayList{"b:a=1", "b:x/1=1", "b:y/1=1"} << 2 << Msg::ApprovedSubfoldersLeftOut;
    QTest::newRow("off, a differing file too, Spanish") << "espanol.ini" << false
        << QByteArrayList{"s:a=1", "d:a=2", "b:x/1=1"} << 1 << Msg::SomeRejected;
}

void tst_Resumo::subfoldersLeftOut()
{
    QFETCH(QString, language);
    QFETCH(bool, recursive);
    QFETCH(QByteArrayList, tree);
    QFETCH(int, leftOut);
    QFETCH(Msg, status);
    traduzir(*m_janela, shipped(language.toLatin1().constData()));
    Tree t;
    QVERIFY(t.build(tree));
    control<QCheckBox>("rz_subdiretorios")->setChecked(recursive);
    control<QCheckBox>("rz_extras")->setChecked(true); // its line and the new one, one under the other
    QMap<QString, std::pair<Qt::Alignment, QRect>> look;
    bool statusFits = false;
    m_answers->inspect = [&](QWidget* w) {
        for (QLabel* l : w->findChildren<QLabel*>())
            look.insert(l->objectName(), {l->alignment(), l->geometry()});
        // The amber status is the longest: it must wrap inside its label, in every language.
        QLabel* r05 = w->findChild<QLabel*>(QStringLiteral("r05"));
        statusFits = r05 && r05->heightForWidth(r05->width()) <= r05->height();
        if (status == Msg::ApprovedSubfoldersLeftOut)
            saveShot(w, QStringLiteral("resumo-subpastas-") + QString::number(leftOut));
    };
    runOn(t.source(), t.destination());

    const Seen* s = summary();
    QVERIFY(s);
    QCOMPARE(s->labels.value("r05"), lerid(status));
    QVERIFY(statusFits);
    const QColor colour = status == Msg::AllApproved    ? QColor(0, 128, 0)
                          : status == Msg::SomeRejected ? QColor(255, 0, 0)
                                                        : QColor(184, 110, 0);
    QCOMPARE(s->statusColour, colour);
    QCOMPARE(s->labels.contains("r08"), leftOut > 0);
    if (leftOut > 0) {
        QCOMPARE(s->labels.value("m08"), lerid(Msg::SubfoldersLeftOut) + QLatin1Char(':'));
        QCOMPARE(s->labels.value("r08"), QString::number(leftOut));
    }
    // Every caption of a count stands right-aligned in one column, every number left-aligned in
    // the next, one line under the other.
    const QStringList captions{"m01", "m06", "m02", "m03", "m07", "m08", "m04"};
    int lastBottom = 0;
    for (const QString& name : captions) {
        if (!look.contains(name))
            continue;
        const auto [alignment, geometry] = look.value(name);
        QCOMPARE(alignment & Qt::AlignHorizontal_Mask, look.value("m01").first & Qt::AlignHorizontal_Mask);
        QCOMPARE(geometry.x(), look.value("m01").second.x());
        QCOMPARE(geometry.width(), look.value("m01").second.width());
        QVERIFY2(geometry.top() >= lastBottom, qPrintable(name));
        lastBottom = geometry.bottom();
        QString value = name;
        value[0] = QLatin1Char('r');
        QCOMPARE(look.value(value).second.x(), look.value("r01").second.x());
        QCOMPARE(look.value(value).second.top(), geometry.top());
    }
    QVERIFY(look.contains("m07"));
}

// Both options come back as the user left them in the next window; a first start has the
// sub-folders off and the reading from the disk on.
void tst_Resumo::optionsRemembered_data()
{
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("firstStart");
    QTest::newRow("Incluir Subdiretórios") << "rz_subdiretorios" << "incluir_subdiretorios" << false;
    QTest::newRow("read the copy from the disk") << "rz_ler_disco" << "ler_copia_do_disco" << true;
}

void tst_Resumo::optionsRemembered()
{
    QFETCH(QString, box);
    QFETCH(QString, key);
    QFETCH(bool, firstStart);
    const QByteArray name = box.toLatin1();
    {
        QTemporaryDir fresh;
        QVERIFY(fresh.isValid());
        const QByteArray before = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(fresh.path()));
        auto first = shownMainWindow();
        qputenv("XDG_CONFIG_HOME", before);
        QVERIFY(first);
        QCOMPARE(guitest::control<QCheckBox>(first.get(), name.constData())->isChecked(), firstStart);
    }
    for (bool on : {!firstStart, firstStart}) {
        control<QCheckBox>(name.constData())->setChecked(on);
        QCOMPARE(RegIni::ReadString(m_janela->settingsFile(), QStringLiteral("opcao"), key, QString()),
                 on ? QStringLiteral("1") : QStringLiteral("0"));
        auto next = shownMainWindow();
        QVERIFY(next);
        QCOMPARE(guitest::control<QCheckBox>(next.get(), name.constData())->isChecked(), on);
    }
}

// The summary with every line it can have, and the window's list, in each language; with
// CONCORDIX_SCREENSHOTS set they are saved to look at. Every caption fits its label.
void tst_Resumo::screenshots_data()
{
    QTest::addColumn<QString>("file");
    QTest::newRow("Português") << "portugues.ini";
    QTest::newRow("English") << "english.ini";
    QTest::newRow("Español") << "espanol.ini";
}

void tst_Resumo::screenshots()
{
    QFETCH(QString, file);
    if (!m_noTmpfs.isEmpty())
        QSKIP(qPrintable(m_noTmpfs));
    traduzir(*m_janela, shipped(file.toLatin1().constData()));
    QTemporaryDir destination(QString::fromUtf8(m_tmpfs.mountPoint() + "/shots-XXXXXX"));
    QVERIFY(destination.isValid());
    Tree t;
    QVERIFY(t.build({"b:a=1", "s:diferente.txt=1", "s:sub/t0000.txt=1", "s:outra/t0000.txt=1",
                     "s:fila|fifo", "b:sub/x=1"}));
    const QByteArray dst = QFile::encodeName(destination.path());
    QVERIFY(writeFile(dst + "/a", "1"));
    QVERIFY(writeFile(dst + "/diferente.txt", "2"));
    QVERIFY(writeFile(dst + "/extra.txt", "3"));
    control<QCheckBox>("rz_subdiretorios")->setChecked(false);
    control<QCheckBox>("rz_extras")->setChecked(true);
    const QString base = file.section(QLatin1Char('.'), 0, 0);
    QStringList clipped;
    m_answers->inspect = [&](QWidget* w) {
        saveShot(w, QStringLiteral("resumo-") + base);
        for (QLabel* l : w->findChildren<QLabel*>()) {
            if (l->text().isEmpty() || l->pixmap().cacheKey() != 0)
                continue;
            const QSize need = l->wordWrap() ? QSize(l->width(), l->heightForWidth(l->width()))
                                             : l->sizeHint();
            if (need.width() > l->width() || need.height() > l->height() + 2)
                clipped << l->objectName() + QStringLiteral(": ") + l->text();
        }
    };
    runOn(t.source(), dst);
    QVERIFY(summary());
    QVERIFY2(clipped.isEmpty(), qPrintable(clipped.join(QStringLiteral(" | "))));
    QVERIFY(lista()->rowCount() >= 3);
    saveShot(m_janela.get(), QStringLiteral("janela-lista-") + base);
}

CONCORDIX_GUI_TEST_MAIN(tst_Resumo)
#include "tst_resumo.moc"
