// Folder verification driven through the real main window: the folder tab's edits and verify
// button, the progress dialog, the stop question, the summary, the rejected-files list and its
// details box. Message boxes and modal dialogs are answered by finding them while they are open.

#include "app/JanelaConcordix.h"
#include "workers/ListaArquivos.h"
#include "app/TrayIcon.h"
#include "core/Digest.h"
#include "core/Funcoes.h"
#include "core/MessageTable.h"
#include "core/PathCodec.h"
#include "dialogs/FormMultiplos.h"
#include "dialogs/FormPasta.h"
#include "workers/ThreadMD5Multiplo.h"

#include "GuiTestSupport.h"

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSet>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <QTimer>
#include <QWindow>
#include <QToolButton>
#include <QTreeView>

#include <functional>
#include <memory>
#include <mutex>

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace concordix;
using namespace guitest;

namespace {

// ---- Fixtures on native bytes (names need not be UTF-8) ----

void writeFile(const QByteArray& path, const QByteArray& content)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    QVERIFY2(fd >= 0, path.constData());
    QCOMPARE(::write(fd, content.constData(), std::size_t(content.size())), ssize_t(content.size()));
    ::close(fd);
}

void makeFolder(const QByteArray& path)
{
    QVERIFY2(::mkdir(path.constData(), 0755) == 0 || errno == EEXIST, path.constData());
}

// QTemporaryDir removes through QDir, which skips names that are not UTF-8: remove on bytes.
void removeTree(const QByteArray& path)
{
    ::nftw(
        path.constData(),
        [](const char* p, const struct stat*, int, FTW*) { return ::remove(p); }, 16,
        FTW_DEPTH | FTW_PHYS);
}

// Source and destination trees side by side in a fresh temporary folder.
struct Trees
{
    QTemporaryDir dir;
    QByteArray src;
    QByteArray dst;

    ~Trees() { removeTree(QFile::encodeName(dir.path())); }
    explicit Trees(const QByteArray& sourceName = "origem")
    {
        src = QFile::encodeName(dir.path()) + '/' + sourceName;
        dst = QFile::encodeName(dir.path()) + "/destino";
        makeFolder(src);
        makeFolder(dst);
    }
    // The same content on both sides.
    void same(const QByteArray& rel, const QByteArray& content)
    {
        writeFile(src + '/' + rel, content);
        writeFile(dst + '/' + rel, content);
    }
    void differ(const QByteArray& rel)
    {
        writeFile(src + '/' + rel, "source " + rel);
        writeFile(dst + '/' + rel, "destination " + rel);
    }
    void onlySource(const QByteArray& rel) { writeFile(src + '/' + rel, "only here " + rel); }
    // A FIFO at the source: never opened for reading, so it is unreadable.
    void fifoSource(const QByteArray& rel)
    {
        QVERIFY(::mkfifo((src + '/' + rel).constData(), 0644) == 0);
        writeFile(dst + '/' + rel, "destination " + rel);
    }
    QString source() const { return pathFromNative(src); }
    QString destination() const { return pathFromNative(dst); }
};

// Holds back every source file named "gate*" until opened, through the run's own hooks (which
// serve pauses and stops while a file is held), so a test can act while a file is in hand.
struct Gate
{
    std::atomic<bool> open{false};
    std::atomic<int> entered{0};

    void release() { open = true; }

    DigestHooks hooks(const QString& sourceRoot)
    {
        DigestHooks h;
        h.mayStart = [this, sourceRoot, held = std::make_shared<QSet<QString>>(),
                      mutex = std::make_shared<std::mutex>()](const QString& path) {
            const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
            if (!path.startsWith(sourceRoot) || !name.startsWith(QLatin1String("gate")))
                return true;
            // Asked again and again while held: one entry until it is let through.
            std::lock_guard lock(*mutex);
            if (!held->contains(path))
                ++entered;
            if (open.load()) {
                held->remove(path);
                return true;
            }
            held->insert(path);
            return false;
        };
        return h;
    }
};

} // namespace

class tst_Pastas : public MainWindowTest
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void summaryCountsEachKind();
    void refusedBeforeStart_data();
    void refusedBeforeStart();
    void nothingToCompare_data();
    void nothingToCompare();
    void stopThenCancelGoesOn();
    void stopThenOkKeepsRows();
    void oddNamesKeepTheirCells();
    void doubleClickShowsDetails();
    void recheckComparesOnlyDiffering();
    void secondStartDoesNothing();
    void manyRowsArriveInOrder();
    void minimisedRunComesBack();

private:
    void typeFolders(const QString& source, const QString& destination);
    void pressVerify();
    QStringList cells(int row) const;
    int rowOf(const QString& shownName) const;

};

void tst_Pastas::initTestCase()
{
    QVERIFY(openMainWindow());
}

void tst_Pastas::cleanupTestCase()
{
    closeMainWindow();
}

void tst_Pastas::init()
{
    m_answers->reset();
    control<QCheckBox>("rz_subdiretorios")->setChecked(true);
    showFolderPage();
}

void tst_Pastas::cleanup()
{
    ThreadMD5Multiplo::setDigestHooks({});
    // A failed test must not leave a run behind for the next one.
    WAIT_FOR_RUN_END();
    QVERIFY(!form_multiplos());
}

void tst_Pastas::typeFolders(const QString& source, const QString& destination)
{
    QLineEdit* origem = control<QLineEdit>("pasta_origem");
    QLineEdit* destino = control<QLineEdit>("pasta_destino");
    origem->clear();
    destino->clear();
    QTest::keyClicks(origem, source);
    QTest::keyClicks(destino, destination);
    QCOMPARE(origem->text(), source);
    QCOMPARE(destino->text(), destination);
}

void tst_Pastas::pressVerify()
{
    QTest::mouseClick(control<QToolButton>("bt_verificar02"), Qt::LeftButton);
}

QStringList tst_Pastas::cells(int row) const
{
    QStringList out;
    const ListaArquivos* model = lista();
    for (int c = 0; c < model->columnCount(); ++c)
        out.append(model->data(model->index(row, c)).toString());
    return out;
}

int tst_Pastas::rowOf(const QString& shownName) const
{
    const ListaArquivos* model = lista();
    for (int r = 0; r < model->rowCount(); ++r) {
        if (model->data(model->index(r, 0)).toString() == shownName)
            return r;
    }
    return -1;
}

// One equal, one differing, one missing and one unreadable file: the progress dialog counts them,
// the summary shows each count and the red status, and the list holds one row per failure.
void tst_Pastas::summaryCountsEachKind()
{
    // This case looks at what the pause at the end of a run keeps on screen.
    m_janela->setPauses({RunPauses{std::chrono::milliseconds(0), std::chrono::seconds(1),
                                   std::chrono::milliseconds(0)}});
    const auto noPauses = qScopeGuard([this] { m_janela->setPauses(WindowPauses::none()); });
    Trees t;
    t.same("igual.txt", "same bytes");
    makeFolder(t.src + "/sub");
    makeFolder(t.dst + "/sub");
    t.differ("sub/diferente.txt");
    t.onlySource("sub/sumido.txt");
    t.fifoSource("fila");
    control<QCheckBox>("rz_sempre_acima")->setChecked(true);

    bool exitDisabledDuringRun = false;
    bool windowDisabledDuringRun = false;
    bool onTopDuringRun = true;
    QString counterSeen;
    int barMaxSeen = -1;
    int barValueSeen = -1;
    bool trayAnimatedDuringRun = false;
    QString trayHintDuringRun;
    bool trayAtRestAtSummary = false;
    m_answers->handle([&](QWidget*, const Seen&) {
        TrayIcon* tray = m_janela->trayIcon();
        trayAtRestAtSummary = !tray->isAnimating() && tray->picture() == 0
            && tray->hint() == JanelaConcordix::applicationTitle() && !form_multiplos()
            && guitest::trayAction(*m_janela, "Sair1")->isEnabled() && !m_janela->isStayingOnTop();
    });

    typeFolders(t.source(), t.destination());
    pressVerify();

    QTRY_VERIFY(form_multiplos());
    FormMultiplos* form = form_multiplos();
    QPointer<FormMultiplos> guard(form);
    exitDisabledDuringRun = !guitest::trayAction(*m_janela, "Sair1")->isEnabled();
    windowDisabledDuringRun = !m_janela->isEnabled();
    onTopDuringRun = m_janela->isStayingOnTop();
    trayAnimatedDuringRun = m_janela->trayIcon()->isAnimating();
    trayHintDuringRun = m_janela->trayIcon()->hint();
    QCOMPARE(form->windowTitle(), lerid(Msg::ProgressTitle));
    QCOMPARE(guitest::control<QPushButton>(form, "bt_parar")->text(), lerid(Msg::StopButton));
    QCOMPARE(guitest::control<QPushButton>(form, "bt_minimize")->text(), lerid(Msg::MinimizeToTrayButton));

    // The last file stays on screen for a moment after the comparison, counter and bar complete.
    auto* counter = guitest::control<QLabel>(form, "tipo_msg");
    auto* bar = guitest::control<QProgressBar>(form, "progresso_final");
    QTRY_VERIFY_WITH_TIMEOUT(!guard || counter->text() == QLatin1String("4 / 4"), kRunTimeoutMs);
    if (guard) {
        counterSeen = counter->text();
        barMaxSeen = bar->maximum();
        barValueSeen = bar->value();
        QCOMPARE(guitest::control<QLabel>(form, "title_processado")->text(), lerid(Msg::VerifyingFiles));
        saveShot(form, QStringLiteral("form_multiplos"));
    }
    WAIT_FOR_RUN_END();

    QVERIFY(exitDisabledDuringRun);
    QVERIFY(windowDisabledDuringRun);
    QVERIFY(!onTopDuringRun);
    QVERIFY(trayAnimatedDuringRun);
    QCOMPARE(trayHintDuringRun, lerid(Msg::VerifyingFiles));
    QVERIFY(trayAtRestAtSummary);
    QCOMPARE(counterSeen, QStringLiteral("4 / 4"));
    QCOMPARE(barMaxSeen, ProgressMeter::kBarSteps);
    QCOMPARE(barValueSeen, barMaxSeen);

    QCOMPARE(m_answers->seen.size(), 1);
    const Seen& summary = m_answers->seen.first();
    QCOMPARE(summary.objectName, QStringLiteral("form_final"));
    QCOMPARE(summary.title, lerid(Msg::SummaryTitle));
    QCOMPARE(summary.labels.value("r01"), QStringLiteral("1"));
    QCOMPARE(summary.labels.value("r02"), QStringLiteral("1"));
    QCOMPARE(summary.labels.value("r03"), QStringLiteral("1"));
    QCOMPARE(summary.labels.value("r04"), QStringLiteral("4"));
    QCOMPARE(summary.labels.value("r06"), QStringLiteral("1"));
    QCOMPARE(summary.labels.value("r05"), lerid(Msg::SomeRejected));
    QCOMPARE(summary.statusColour, QColor(255, 0, 0));
    QCOMPARE(summary.labels.value("m01"), lerid(Msg::KindDiffers) + QLatin1Char(':'));
    QCOMPARE(summary.labels.value("m06"), lerid(Msg::DigestsEqual) + QLatin1Char(':'));
    QCOMPARE(summary.labels.value("m02"), lerid(Msg::KindUnreadable) + QLatin1Char(':'));
    QCOMPARE(summary.labels.value("m03"), lerid(Msg::KindMissing) + QLatin1Char(':'));
    QCOMPARE(summary.labels.value("m04"), lerid(Msg::TotalFiles) + QLatin1Char(':'));
    QCOMPARE(summary.labels.value("m05"), lerid(Msg::StatusLabel) + QLatin1Char(':'));

    // Rows in walk order: the folder's files, then the sub-folder's.
    QCOMPARE(lista()->rowCount(), 3);
    const QString src = t.source();
    const QString dst = t.destination();
    // The unreadable row names the side that could not be read; the last column is the path
    // beneath the source folder.
    QCOMPARE(cells(0), (QStringList{QStringLiteral("fila"), lerid(Msg::KindUnreadable) + QLatin1Char(' ') + lerid(Msg::SourceSide),
                                    src + "/fila", dst + "/fila", QStringLiteral("fila")}));
    QCOMPARE(cells(1), (QStringList{QStringLiteral("diferente.txt"), lerid(Msg::KindDiffers),
                                    src + "/sub/diferente.txt", dst + "/sub/diferente.txt",
                                    QStringLiteral("sub/diferente.txt")}));
    QCOMPARE(cells(2), (QStringList{QStringLiteral("sumido.txt"), lerid(Msg::KindMissing),
                                    src + "/sub/sumido.txt", dst + "/sub/sumido.txt",
                                    QStringLiteral("sub/sumido.txt")}));

    // Afterwards: window usable, exit entry back, window style as the option says.
    QTRY_VERIFY(m_janela->isEnabled());
    QVERIFY(guitest::trayAction(*m_janela, "Sair1")->isEnabled());
    QVERIFY(m_janela->isStayingOnTop());
    control<QCheckBox>("rz_sempre_acima")->setChecked(false);
    m_janela->applyStayOnTop();
    saveShot(m_janela.get(), QStringLiteral("janela_lista"));
}

void tst_Pastas::refusedBeforeStart_data()
{
    QTest::addColumn<QString>("source");      // relative to the fixture; "-" for an empty edit
    QTest::addColumn<QString>("destination");
    QTest::addColumn<Msg>("message");

    QTest::newRow("empty source") << "-" << "b" << Msg::FoldersNeeded;
    QTest::newRow("empty destination") << "a" << "-" << Msg::FoldersNeeded;
    QTest::newRow("identical text") << "a" << "a" << Msg::SameFolder;
    QTest::newRow("trailing slash") << "a" << "a/" << Msg::SameFolder;
    QTest::newRow("dot") << "a" << "a/." << Msg::SameFolder;
    QTest::newRow("dot-dot") << "a" << "b/../a" << Msg::SameFolder;
    QTest::newRow("link to it") << "a" << "link" << Msg::SameFolder;
}

// The two edits are checked before any run starts: nothing is listed, the list keeps its rows.
void tst_Pastas::refusedBeforeStart()
{
    QFETCH(QString, source);
    QFETCH(QString, destination);
    QFETCH(Msg, message);

    QTemporaryDir dir;
    makeFolder(QFile::encodeName(dir.path()) + "/a");
    makeFolder(QFile::encodeName(dir.path()) + "/b");
    writeFile(QFile::encodeName(dir.path()) + "/a/x.txt", "x");
    QVERIFY(::symlink("a", (QFile::encodeName(dir.path()) + "/link").constData()) == 0);

    lista()->clear();
    lista()->append({RejectedRow{QStringLiteral("kept.txt"), RejectKind::Missing,
                                 QStringLiteral("/s/kept.txt"), QStringLiteral("/d/kept.txt"),
                                 QStringLiteral("kept.txt"), FileSide::Source, std::nullopt, false, false, {}}});

    auto expand = [&](const QString& rel) {
        return rel == QLatin1String("-") ? QString() : dir.path() + QLatin1Char('/') + rel;
    };
    typeFolders(expand(source), expand(destination));
    pressVerify();
    WAIT_FOR_RUN_END();

    QCOMPARE(m_answers->texts(), QStringList{lerid(message)});
    QVERIFY(!ThreadMD5Multiplo::runUnderWay());
    QVERIFY(!form_multiplos());
    QCOMPARE(lista()->rowCount(), 1);
}

void tst_Pastas::nothingToCompare_data()
{
    QTest::addColumn<bool>("exists");
    QTest::newRow("empty source folder") << true;
    QTest::newRow("source folder missing") << false;
}

// A run that finds no file shows the progress dialog, closes it and warns with Msg::NoFilesInSource. A
// source folder that is not there is refused before anything is read (Msg::SourceFolderUnusable, naming it).
void tst_Pastas::nothingToCompare()
{
    QFETCH(bool, exists);
    Trees t;
    QString source = t.source();
    if (!exists)
        source += QStringLiteral("/nao-existe");
    makeFolder(t.src + "/vazia"); // a folder alone is nothing to compare
    typeFolders(source, t.destination());
    pressVerify();
    WAIT_FOR_RUN_END();
    QCOMPARE(m_answers->texts(),
             QStringList{exists ? lerid(Msg::NoFilesInSource)
                                : lerid(Msg::SourceFolderUnusable).arg(source, QString::fromLocal8Bit(std::strerror(ENOENT)))});
    QCOMPARE(lista()->rowCount(), 0);
}

// Stop pauses the file in hand and asks; Cancel goes on where the run was and it ends normally.
void tst_Pastas::stopThenCancelGoesOn()
{
    Trees t;
    t.same("a.txt", "a");
    t.same("gate.bin", QByteArray(300000, 'g'));
    t.differ("z.txt");
    Gate gate;
    ThreadMD5Multiplo::setDigestHooks(gate.hooks(t.source()));

    struct AtQuestion
    {
        bool stopDisabled = false;
        bool minimizeDisabled = false;
        QString fileLine;
        bool parar = false;
        bool exitDisabled = false;
        bool aboutDisabled = false;
    } at;
    m_answers->handle([&](QWidget* w, const Seen&) {
        auto* box = qobject_cast<QMessageBox*>(w);
        if (!box || box->text() != lerid(Msg::StopQuestion))
            return;
        FormMultiplos* form = form_multiplos();
        QVERIFY(form);
        QCOMPARE(box->parentWidget(), form);
        at.stopDisabled = !guitest::control<QPushButton>(form, "bt_parar")->isEnabled();
        at.minimizeDisabled = !guitest::control<QPushButton>(form, "bt_minimize")->isEnabled();
        at.fileLine = guitest::control<QLabel>(form, "tip_arq")->text();
        at.parar = m_janela->stopAsked();
        at.exitDisabled = !guitest::trayAction(*m_janela, "Sair1")->isEnabled();
        at.aboutDisabled = !guitest::trayAction(*m_janela, "Sobre1")->isEnabled();
        box->button(QMessageBox::Cancel)->click();
    });

    typeFolders(t.source(), t.destination());
    pressVerify();
    QTRY_VERIFY_WITH_TIMEOUT(gate.entered.load() > 0 && form_multiplos(), kRunTimeoutMs);
    // Neither the window manager's close nor Escape removes the dialog while the run goes on.
    QVERIFY(!form_multiplos()->close());
    QTest::keyClick(form_multiplos(), Qt::Key_Escape);
    QVERIFY(form_multiplos() && form_multiplos()->isVisible());
    QTest::mouseClick(guitest::control<QPushButton>(form_multiplos(), "bt_parar"),
                      Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(m_answers->seen.size(), 1, kRunTimeoutMs);
    QVERIFY(at.stopDisabled);
    QVERIFY(at.minimizeDisabled);
    QCOMPARE(at.fileLine, lerid(Msg::Stopping));
    QVERIFY(at.parar);
    QVERIFY(at.exitDisabled);
    QVERIFY(at.aboutDisabled);

    // Declined: the buttons and menu entries come back and the flag is down again.
    FormMultiplos* form = form_multiplos();
    QVERIFY(form);
    QVERIFY(guitest::control<QPushButton>(form, "bt_parar")->isEnabled());
    QVERIFY(guitest::control<QPushButton>(form, "bt_minimize")->isEnabled());
    QVERIFY(guitest::trayAction(*m_janela, "Sobre1")->isEnabled());
    QVERIFY(guitest::trayAction(*m_janela, "RestaurarMinimizar1")->isEnabled());
    QVERIFY(!m_janela->stopAsked());

    m_answers->handler = {};
    gate.release();
    WAIT_FOR_RUN_END();
    QCOMPARE(m_answers->seen.size(), 2);
    const Seen& summary = m_answers->seen.at(1);
    QCOMPARE(summary.objectName, QStringLiteral("form_final"));
    QCOMPARE(summary.labels.value("r04"), QStringLiteral("3"));
    QCOMPARE(summary.labels.value("r06"), QStringLiteral("2"));
    QCOMPARE(summary.labels.value("r01"), QStringLiteral("1"));
    QCOMPARE(gate.entered.load(), 1); // the file in hand was not started again
    QCOMPARE(lista()->rowCount(), 1);
    QCOMPARE(cells(0).value(0), QStringLiteral("z.txt"));
}

// Stop confirmed with OK: no summary, Msg::RunStopped, and the rows found before the stop stay.
void tst_Pastas::stopThenOkKeepsRows()
{
    Trees t;
    t.differ("a.txt");
    t.same("gate.bin", "g");
    t.differ("z.txt");
    Gate gate;
    ThreadMD5Multiplo::setDigestHooks(gate.hooks(t.source()));
    m_answers->handle([&](QWidget* w, const Seen&) {
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->text() == lerid(Msg::StopQuestion))
            box->button(QMessageBox::Ok)->click();
    });

    typeFolders(t.source(), t.destination());
    pressVerify();
    QTRY_VERIFY_WITH_TIMEOUT(form_multiplos(), kRunTimeoutMs);
    // The counter counts files finished: once it reads 1, the first has been judged and the
    // second is in hand.
    auto* counter = guitest::control<QLabel>(form_multiplos(), "tipo_msg");
    QTRY_COMPARE_WITH_TIMEOUT(counter->text(), QStringLiteral("1 / 3"), kRunTimeoutMs);
    // The file line names the file without its folder; the bar counts the work done: the first
    // file's, not yet that of the file held back.
    QCOMPARE(guitest::control<QLabel>(form_multiplos(), "tip_arq")->text(),
             lerid(Msg::VerifyingFile) + QStringLiteral(" gate.bin"));
    const QProgressBar* bar = guitest::control<QProgressBar>(form_multiplos(), "progresso_final");
    QVERIFY2(bar->value() > 0 && bar->value() < bar->maximum(), qPrintable(QString::number(bar->value())));
    QTest::mouseClick(guitest::control<QPushButton>(form_multiplos(), "bt_parar"),
                      Qt::LeftButton);
    WAIT_FOR_RUN_END();
    gate.release();

    QCOMPARE(m_answers->texts(), (QStringList{lerid(Msg::StopQuestion), lerid(Msg::RunStopped)}));
    QCOMPARE(lista()->rowCount(), 1);
    QCOMPARE(cells(0).value(0), QStringLiteral("a.txt"));
    QCOMPARE(cells(0).value(1), lerid(Msg::KindDiffers));
    QVERIFY(m_janela->isEnabled());
    QVERIFY(guitest::trayAction(*m_janela, "Sair1")->isEnabled());
}

// Rows are records: a ";" in a name or folder shifts nothing, a name that is not UTF-8 is one row
// shown readably, and both keep their exact paths.
void tst_Pastas::oddNamesKeepTheirCells()
{
    Trees t(QByteArray("origem-\xff"));
    makeFolder(t.src + "/p;q");
    makeFolder(t.dst + "/p;q");
    t.differ("p;q/a;b.txt");
    const QByteArray odd = QByteArray("nome-\xff\xfe.txt");
    t.differ(odd);
    t.same("ok.txt", "ok");

    // A folder whose name is not UTF-8 cannot be typed; the picker puts it in the edit this way.
    putFolderInEdit(control<QLineEdit>("pasta_origem"), t.source());
    control<QLineEdit>("pasta_destino")->clear();
    QTest::keyClicks(control<QLineEdit>("pasta_destino"), t.destination());
    pressVerify();
    WAIT_FOR_RUN_END();
    QCOMPARE(m_answers->seen.size(), 1);
    QCOMPARE(m_answers->seen.first().labels.value("r01"), QStringLiteral("2"));
    QCOMPARE(m_answers->seen.first().labels.value("r06"), QStringLiteral("1"));

    QCOMPARE(lista()->rowCount(), 2);
    const QString oddName = pathFromNative(odd);
    const int oddRow = rowOf(displayPath(oddName));
    const int semiRow = rowOf(QStringLiteral("a;b.txt"));
    QVERIFY(oddRow >= 0);
    QVERIFY(semiRow >= 0);
    QVERIFY(displayPath(oddName).contains(QChar::ReplacementCharacter));

    QCOMPARE(cells(semiRow), (QStringList{QStringLiteral("a;b.txt"), lerid(Msg::KindDiffers),
                                          displayPath(t.source()) + "/p;q/a;b.txt",
                                          t.destination() + "/p;q/a;b.txt",
                                          QStringLiteral("p;q/a;b.txt")}));
    QCOMPARE(pathToNative(lista()->row(semiRow).sourcePath), t.src + "/p;q/a;b.txt");
    QCOMPARE(cells(oddRow).value(1), lerid(Msg::KindDiffers));
    QCOMPARE(lista()->row(oddRow).sourcePath, t.source() + '/' + oddName);
    QCOMPARE(pathToNative(lista()->row(oddRow).sourcePath), t.src + '/' + odd);
    QCOMPARE(pathToNative(lista()->row(oddRow).destinationPath), t.dst + '/' + odd);
    QVERIFY(lista()->existe_md5_diferente());
    int differing = 0;
    for (int i = 0; i < lista()->rowCount(); ++i)
        differing += lista()->row(i).kind == RejectKind::Differs;
    QCOMPARE(differing, 2);
}

// A double click on a row shows its name, source and destination; one on the empty part of the
// list, with no row selected, shows nothing.
void tst_Pastas::doubleClickShowsDetails()
{
    Trees t;
    t.differ("um.txt");
    t.onlySource("dois.txt");
    typeFolders(t.source(), t.destination());
    pressVerify();
    WAIT_FOR_RUN_END();
    m_answers->reset();

    QTreeView* view = control<QTreeView>("lista_arquivos");
    QCOMPARE(lista()->rowCount(), 2);
    view->clearSelection();
    // Below the last row: no row there and none selected.
    const QPoint empty(view->viewport()->width() / 2, view->viewport()->height() - 4);
    QVERIFY(!view->indexAt(empty).isValid());
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, empty);
    QVERIFY(m_answers->seen.isEmpty());

    const int row = rowOf(QStringLiteral("um.txt"));
    const QRect rect = view->visualRect(lista()->index(row, 0));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, rect.center());
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, rect.center());
    QCOMPARE(m_answers->seen.size(), 1);
    // The labels are the captions "Arquivo Origem:" and "Arquivo Destino:": one colon each.
    auto label = [](Msg m) { QString s = lerid(m); if (s.endsWith(QLatin1Char(':'))) s.chop(1); return s; };
    const QString expected = label(Msg::FileLabel) + QStringLiteral(": um.txt\r\n\r\n")
        + label(Msg::SourceFileLabel) + QStringLiteral(": ") + t.source()
        + QStringLiteral("/um.txt\r\n") + label(Msg::DestinationFileLabel)
        + QStringLiteral(": ") + t.destination() + QStringLiteral("/um.txt");
    QCOMPARE(m_answers->seen.first().text, expected);
    QVERIFY(!m_answers->seen.first().text.contains(QStringLiteral("::")));
}

// Re-check mode reads again only the files of the rows whose digests differed, and a file
// repaired meanwhile now counts as equal; the rows of the other kinds stay, marked as from the
// first pass, and count as before: the status stays red.
void tst_Pastas::recheckComparesOnlyDiffering()
{
    Trees t;
    t.differ("a;b.txt");
    t.differ("conserto.txt");
    t.onlySource("sumido.txt");
    t.fifoSource("fila");
    t.same("igual.txt", "same");
    typeFolders(t.source(), t.destination());
    pressVerify();
    WAIT_FOR_RUN_END();
    QCOMPARE(lista()->rowCount(), 4);

    writeFile(t.dst + "/conserto.txt", "source conserto.txt");
    m_answers->reset();
    QVERIFY(ThreadMD5Multiplo::iniciar(*m_janela, *m_janela, {FolderRunMode::Recheck, {}}));
    WAIT_FOR_RUN_END();

    QCOMPARE(m_answers->seen.size(), 1);
    const Seen& summary = m_answers->seen.first();
    QCOMPARE(summary.labels.value("r04"), QStringLiteral("5"));
    QCOMPARE(summary.labels.value("r01"), QStringLiteral("1"));
    QCOMPARE(summary.labels.value("r06"), QStringLiteral("2"));
    QCOMPARE(summary.labels.value("r02"), QStringLiteral("1"));
    QCOMPARE(summary.labels.value("r03"), QStringLiteral("1"));
    QCOMPARE(summary.labels.value("r05"), lerid(Msg::SomeRejected));
    QCOMPARE(summary.statusColour, QColor(255, 0, 0));
    QCOMPARE(lista()->rowCount(), 3);
    QCOMPARE(cells(0), (QStringList{QStringLiteral("a;b.txt"), lerid(Msg::KindDiffers),
                                    t.source() + "/a;b.txt", t.destination() + "/a;b.txt",
                                    QStringLiteral("a;b.txt")}));
    QCOMPARE(cells(1).value(0), QStringLiteral("fila"));
    QCOMPARE(cells(1).value(1), lerid(Msg::KindUnreadable) + QLatin1Char(' ') + lerid(Msg::SourceSide) + QLatin1Char(' ') + lerid(Msg::KeptFromBefore));
    QCOMPARE(cells(2).value(0), QStringLiteral("sumido.txt"));
    QCOMPARE(cells(2).value(1), lerid(Msg::KindMissing) + QLatin1Char(' ') + lerid(Msg::KeptFromBefore));
    saveShot(m_janela.get(), QStringLiteral("janela_primeira_passada"));
    // The run had its mode from its caller: the window's own flag is left as the verify button set it.
    QVERIFY(!m_janela->recheckNext());
}

// While a run is under way another start does nothing: one worker, one summary.
void tst_Pastas::secondStartDoesNothing()
{
    Trees t;
    t.same("gate.bin", "g");
    t.differ("b.txt");
    Gate gate;
    ThreadMD5Multiplo::setDigestHooks(gate.hooks(t.source()));
    typeFolders(t.source(), t.destination());
    pressVerify();
    QTRY_VERIFY_WITH_TIMEOUT(gate.entered.load() > 0, kRunTimeoutMs);
    QVERIFY(!ThreadMD5Multiplo::iniciar(*m_janela, *m_janela, {}));
    // The verify button is behind the disabled window; a programmatic click reaches nothing.
    QVERIFY(!control<QToolButton>("bt_verificar02")->isEnabled()
            || !m_janela->isEnabled());
    gate.release();
    WAIT_FOR_RUN_END();
    QCOMPARE(m_answers->seen.size(), 1);
    QCOMPARE(gate.entered.load(), 1);
    QCOMPARE(lista()->rowCount(), 1);
}

// Thousands of rejected files: every one becomes one row, in walk order, none twice.
void tst_Pastas::manyRowsArriveInOrder()
{
    Trees t;
    constexpr int kFiles = 3000;
    for (int i = 0; i < kFiles; ++i)
        t.onlySource(QByteArray::number(i).rightJustified(5, '0') + ".dat");
    typeFolders(t.source(), t.destination());
    pressVerify();
    WAIT_FOR_RUN_END();
    QCOMPARE(lista()->rowCount(), kFiles);
    for (int i = 0; i < kFiles; ++i)
        QCOMPARE(cells(i).value(0), QString::number(i).rightJustified(5, QLatin1Char('0')) + ".dat");
    QCOMPARE(m_answers->seen.first().labels.value("r03"), QString::number(kFiles));
}

// The minimise button hides the application while the run goes on and the elapsed time keeps
// counting; the end of the run brings the window back.
void tst_Pastas::minimisedRunComesBack()
{
    Trees t;
    t.same("gate.bin", "g");
    t.same("b.txt", "b");
    Gate gate;
    ThreadMD5Multiplo::setDigestHooks(gate.hooks(t.source()));
    typeFolders(t.source(), t.destination());
    pressVerify();
    QTRY_VERIFY_WITH_TIMEOUT(gate.entered.load() > 0 && form_multiplos(), kRunTimeoutMs);
    QTest::mouseClick(guitest::control<QPushButton>(form_multiplos(), "bt_minimize"),
                      Qt::LeftButton);
    QTRY_VERIFY(m_janela->isMinimized() || !m_janela->isVisible());
    QVERIFY(m_janela->isMinimizado());

    auto* elapsed = guitest::control<QLabel>(form_multiplos(), "msg_temp");
    QTRY_VERIFY_WITH_TIMEOUT(form_multiplos()->tempo() >= 2, kRunTimeoutMs);
    QCOMPARE(elapsed->text(), tempo_formatado(form_multiplos()->tempo()));

    gate.release();
    WAIT_FOR_RUN_END();
    QTRY_VERIFY(m_janela->isVisible() && !m_janela->isMinimized());
    QVERIFY(!m_janela->isMinimizado());
    QCOMPARE(m_answers->seen.size(), 1);
    QCOMPARE(m_answers->seen.first().labels.value("r06"), QStringLiteral("2"));
}

CONCORDIX_GUI_TEST_MAIN(tst_Pastas)

#include "tst_pastas.moc"
