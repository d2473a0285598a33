// The single-file tab driven through its real widgets: choosing a file in the open-file dialog,
// dropping files on the panels, the digest behind its progress dialog (bytes, stop), the verdict,
// one file given for both sides, and what an edited path does to the digest shown.

#include "tst_janela_harness.h"

#include "app/FileDropReceiver.h"
#include "app/FitLabel.h"
#include "app/TrayIcon.h"
#include "core/PathCodec.h"
#include "core/Funcoes.h"
#include "dialogs/FormMultiplos.h"
#include "workers/ThreadMD5Unico.h"

#include "../core/FileTestSupport.h"

#include <QCheckBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QFile>
#include <QLabel>
#include <QSignalSpy>
#include <QTabWidget>
#include <QToolButton>

using namespace concordix;
using namespace harness;
using namespace guitest;

// Each test gets its own temporary folder, window and box answerer from init, acts on the widgets
// with drops, clicks or typed text, then polls a label or the list of boxes until the expected
// text shows. After that it waits for idle before asserting anything about the rest of the window,
// because the digest runs apart from the test and its text can appear before the window has
// settled. Sides are numbered 1 for source and 2 for destination throughout.
class tst_Unico : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void uriList_data();
    void uriList();
    void dropDigestsOneSide_data();
    void dropDigestsOneSide();
    void dropOfTwoItemsChangesNothing_data();
    void dropOfTwoItemsChangesNothing();
    void nameNotValidUtf8_data();
    void nameNotValidUtf8();
    void dialogDigestsOneSide_data();
    void dialogDigestsOneSide();
    void dialogNameNotValidUtf8_data();
    void dialogNameNotValidUtf8();
    void dialogKeepsLastFileAndLeavesSquares();
    void dialogCancelledChangesNothing();
    void digestShownWhole_data();
    void digestShownWhole();
    void verdict_data();
    void verdict();
    void failedDigestWaitsBehindItsBox_data();
    void failedDigestWaitsBehindItsBox();
    void waitTitleShortensName_data();
    void waitTitleShortensName();
    void bigFileShowsBytesAndStops_data();
    void bigFileShowsBytesAndStops();
    void digestCanBeSelected();
    void pageAndProgressInEachLanguage_data();
    void pageAndProgressInEachLanguage();

private:
    // Fixes the lookup to the main window. Widgets of the progress dialog hang under another root,
    // so the tests reach those through guitest::control with the form as first argument; the
    // qualified name is needed because this member hides the free function.
    template <class T>
    T* control(const char* name) const
    {
        return guitest::control<T>(m_janela.get(), name);
    }
    QString makeFile(const QString& name, const QByteArray& content);
    QWidget* panel(int side) const;
    QLabel* digestLabel(int side) const;
    QLineEdit* edit(int side) const;
    QColor squareColour(int side) const;
    void runStep(const QString& step);
    void waitIdle();

    // Declared in the order they are built. Members are destroyed in reverse, so even without
    // cleanup the answerer would go first, then the window, then the folder holding the files.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<JanelaConcordix> m_janela;
    std::unique_ptr<ModalAnswerer> m_boxes;
};

// The order matters: pauses are removed and the numbered messages published before the window is
// shown, and the box answerer comes last, once the window is exposed and ready for input.
void tst_Unico::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_janela = std::make_unique<JanelaConcordix>();
    m_janela->setPauses(WindowPauses::none());
    // Replaces the translated texts with numbered ones, so the tests can compare against fixed
    // strings such as "M40: " plus a digest, whatever language is installed.
    publishNumberedMessages();
    m_janela->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_janela.get()));
    m_boxes = std::make_unique<ModalAnswerer>(ModalAnswerer::Scope::MessageBoxes);
}

// Idle comes first, since a digest still under way would be using the window and the files that
// the next lines destroy. The folder goes last, when nothing of the window is left to read from
// it.
void tst_Unico::cleanup()
{
    WAIT_FOR_IDLE();
    m_boxes.reset();
    m_janela.reset();
    m_dir.reset();
}

// Returns the full path inside m_dir, or an empty string when the file cannot be opened or fewer
// bytes are accepted than given. The QFile closes as the function returns, which flushes its
// buffer, so the caller finds the content on disk.
QString tst_Unico::makeFile(const QString& name, const QByteArray& content)
{
    const QString path = m_dir->filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(content) != content.size())
        return {};
    return path;
}

// Side 1 means source and any other value falls to the destination; digestLabel, edit and
// squareColour follow the same convention. No value is rejected, so a wrong number would silently
// test the destination.
QWidget* tst_Unico::panel(int side) const
{
    return side == 1 ? control<QWidget>("painel_origem") : control<QWidget>("painel_destino");
}

QLabel* tst_Unico::digestLabel(int side) const
{
    return side == 1 ? control<QLabel>("md5_origem") : control<QLabel>("md5_destino");
}

QLineEdit* tst_Unico::edit(int side) const
{
    return side == 1 ? control<QLineEdit>("arq_origem") : control<QLineEdit>("arq_destino");
}

// Reads the Window role of the palette, so the checks hold as long as the window paints its
// squares through the palette. The tests expect white at the start and pure green, 0, 255, 0,
// after a drop.
QColor tst_Unico::squareColour(int side) const
{
    const QWidget* square = side == 1 ? control<QWidget>("cor_origem") : control<QWidget>("cor_destino");
    return square->palette().color(QPalette::Window);
}

void tst_Unico::waitIdle()
{
    WAIT_FOR_IDLE();
}

// Each row pairs the raw bytes of a drop with the paths expected from them. A refused address
// yields a list holding one empty string, not an empty list, so the number of items dropped is
// still known after a refusal.
void tst_Unico::uriList_data()
{
    QTest::addColumn<QByteArray>("uriList");
    QTest::addColumn<QStringList>("paths");

    // The bytes E9 and FF do not form valid UTF-8 here. The expected path is built from the raw
    // bytes by pathFromNative, so the row below checks that unescaping %E9 and %FF arrives at that
    // same path and loses nothing.
    const QString odd = pathFromNative(QByteArray("/tmp/caf\xe9-\xff.bin"));
    QTest::newRow("one file") << QByteArray("file:///tmp/a.txt\r\n") << QStringList{"/tmp/a.txt"};
    QTest::newRow("no line end") << QByteArray("file:///tmp/a.txt") << QStringList{"/tmp/a.txt"};
    QTest::newRow("escaped blank and percent")
        << QByteArray("file:///tmp/a%20b%25c.txt\r\n") << QStringList{"/tmp/a b%c.txt"};
    // Left unescaped, a hash would start the fragment of an address and a question mark its query.
    // The row checks that their escaped forms stay part of the file name.
    QTest::newRow("escaped hash and question mark")
        << QByteArray("file:///tmp/a%23b%3F.txt\r\n") << QStringList{"/tmp/a#b?.txt"};
    QTest::newRow("utf-8 name") << QByteArray("file:///tmp/%C3%A9t%C3%A9.txt\r\n")
                                << QStringList{QStringLiteral("/tmp/\u00e9t\u00e9.txt")};
    QTest::newRow("bytes that are not utf-8")
        << QByteArray("file:///tmp/caf%E9-%FF.bin\r\n") << QStringList{odd};
    QTest::newRow("localhost") << QByteArray("file://localhost/tmp/a.txt\r\n")
                               << QStringList{"/tmp/a.txt"};
    QTest::newRow("single slash form") << QByteArray("file:/tmp/a.txt\r\n")
                                       << QStringList{"/tmp/a.txt"};
    QTest::newRow("scheme in capitals") << QByteArray("FILE:///tmp/a.txt\r\n")
                                        << QStringList{"/tmp/a.txt"};
    QTest::newRow("another host is not local")
        << QByteArray("file://elsewhere.example/tmp/a.txt\r\n") << QStringList{""};
    QTest::newRow("web address is not local")
        << QByteArray("https://example.org/a.txt\r\n") << QStringList{""};
    // A NUL ends a C string, so the system calls would take this path as /tmp/a and open another
    // file than the one named.
    QTest::newRow("escaped NUL is refused") << QByteArray("file:///tmp/a%00b\r\n")
                                            << QStringList{""};
    QTest::newRow("comments and blank lines skipped")
        << QByteArray("# from a file manager\r\n\r\nfile:///tmp/a.txt\r\n\r\n")
        << QStringList{"/tmp/a.txt"};
    QTest::newRow("two items in order, LF only")
        << QByteArray("file:///tmp/b\nfile:///tmp/a\n") << QStringList{"/tmp/b", "/tmp/a"};
    // The slash at the end survives, so the parser passes a folder on as it came and leaves
    // telling it from a file to its caller.
    QTest::newRow("folder delivered like a file")
        << QByteArray("file:///tmp/dir/\r\n") << QStringList{"/tmp/dir/"};
}

void tst_Unico::uriList()
{
    QFETCH(QByteArray, uriList);
    QFETCH(QStringList, paths);
    QCOMPARE(pathsFromUriList(uriList), paths);
}

// Also called by the data functions of dropOfTwoItemsChangesNothing, nameNotValidUtf8 and
// dialogDigestsOneSide. A row or column added here therefore changes four tests.
void tst_Unico::dropDigestsOneSide_data()
{
    QTest::addColumn<int>("side");
    QTest::newRow("source panel") << 1;
    QTest::newRow("destination panel") << 2;
}

void tst_Unico::dropDigestsOneSide()
{
    QFETCH(int, side);
    // Swaps the sides: 3 - 1 is 2 and 3 - 2 is 1.
    const int other = 3 - side;
    // The content is 300003 bytes long and its last three differ from the rest, so a digest that
    // stopped before the end would not match.
    const QString path = makeFile(QStringLiteral("dropped.bin"), QByteArray(300000, 'x') + "end");
    QVERIFY(!path.isEmpty());
    const QString otherLabelBefore = digestLabel(other)->text();

    QVERIFY(dropUriList(panel(side), fileUri(QFile::encodeName(path)) + "\r\n"));
    // The drop returns before the digest is done, hence the polling with a generous limit. The
    // wait for idle after it lets the window finish its own work before the other widgets are
    // checked.
    QTRY_COMPARE_WITH_TIMEOUT(digestLabel(side)->text(), "M40: " + md5sumOf(path), 30000);
    waitIdle();

    QCOMPARE(edit(side)->text(), path);
    QCOMPARE(squareColour(side), QColor(0, 255, 0));
    // From here on the checks are about what must stay untouched: the other side keeps its white
    // square, empty edit and label, no box was shown, and the tab page is still the single-file
    // one.
    QCOMPARE(squareColour(other), QColor(Qt::white));
    QCOMPARE(edit(other)->text(), QString());
    QCOMPARE(digestLabel(other)->text(), otherLabelBefore);
    QVERIFY(m_boxes->seen.isEmpty());
    QCOMPARE(control<QTabWidget>("page_controle")->currentWidget(), control<QWidget>("tab01"));
}

void tst_Unico::dropOfTwoItemsChangesNothing_data()
{
    dropDigestsOneSide_data();
}

void tst_Unico::dropOfTwoItemsChangesNothing()
{
    QFETCH(int, side);
    const QString a = makeFile(QStringLiteral("a.bin"), "a");
    const QString b = makeFile(QStringLiteral("b.bin"), "b");
    const QString labelBefore = digestLabel(side)->text();

    QVERIFY(dropUriList(panel(side), fileUri(QFile::encodeName(a)) + "\r\n"
                                         + fileUri(QFile::encodeName(b)) + "\r\n"));
    // The boxes seen are mapped back to message identifiers and compared as a whole list, so a
    // second box would fail the test just as a missing one would.
    QTRY_COMPARE(messagesShown(m_boxes->seen), QList<Msg>{Msg::DropOneFile});
    QCOMPARE(m_boxes->seen.first().icon, QMessageBox::Warning);
    QCOMPARE(m_boxes->seen.first().parent, m_janela.get());
    waitIdle();

    QCOMPARE(edit(side)->text(), QString());
    QCOMPARE(digestLabel(side)->text(), labelBefore);
    QCOMPARE(squareColour(side), QColor(Qt::white));
    // The refusal has to come before the window takes up either file; a path left in hand would
    // show that the first item had been accepted.
    QVERIFY(m_janela->fileInHand().isEmpty());
}

void tst_Unico::nameNotValidUtf8_data()
{
    dropDigestsOneSide_data();
}

void tst_Unico::nameNotValidUtf8()
{
    QFETCH(int, side);
    const QByteArray folder = QFile::encodeName(m_dir->path());
    // Built as bytes, since a name that is not UTF-8 cannot be written as an ordinary QString
    // literal and encoded back to the same bytes.
    const QByteArray native = folder + "/caf\xe9-\xff.bin";
    // QTemporaryDir cannot remove a name it cannot decode.
    struct Unlink
    {
        QByteArray path;
        // Runs on each way out of the test, including the early return of a failed QVERIFY, and so
        // before cleanup destroys the folder. The object is created ahead of the file; if the
        // write fails, unlink just finds nothing to remove.
        ~Unlink() { ::unlink(path.constData()); }
    } removeLater{native};
    QVERIFY(writeNativeFile(native, QByteArray("content behind an odd name\n").repeated(1000)));
    // Taken while the folder holds just this one file, which is why the copy is written later. The
    // check for 32 characters makes sure that one MD5 digest in hex came back and not an empty or
    // longer answer.
    const QString oracle = md5sumOfFolderContent(m_dir->path());
    QCOMPARE(oracle.size(), 32);

    QVERIFY(dropUriList(panel(side), fileUri(native) + "\r\n"));
    QTRY_COMPARE_WITH_TIMEOUT(digestLabel(side)->text(), "M40: " + oracle, 30000);
    waitIdle();
    QVERIFY(m_boxes->seen.isEmpty());

    // Shown readably, yet the edit still stands for the real bytes.
    QCOMPARE(edit(side)->text(), m_dir->path() + QStringLiteral("/caf\uFFFD-\uFFFD.bin"));
    // Both undecodable bytes show as the same replacement character, so the visible text cannot
    // tell E9 from FF. The path kept for the side has to give the original bytes back.
    QCOMPARE(pathToNative(m_janela->sidePath(side)), native);

    // A copy under another such name on the other side: the verdict compares the two digests.
    const QByteArray copy = folder + "/c\xf3pia-\xfe.bin";
    struct Unlink removeCopyLater{copy};
    QVERIFY(writeNativeFile(copy, QByteArray("content behind an odd name\n").repeated(1000)));
    QVERIFY(dropUriList(panel(3 - side), fileUri(copy) + "\r\n"));
    QTRY_COMPARE_WITH_TIMEOUT(digestLabel(3 - side)->text(), "M40: " + oracle, 30000);
    waitIdle();
    // The names differ in their bytes and the contents are the same, so the expected answer is
    // that the files are equal. The list holds that one message, which also shows that neither
    // drop raised a box.
    QTest::mouseClick(control<QToolButton>("bt_verificar01"), Qt::LeftButton);
    QTRY_COMPARE(messagesShown(m_boxes->seen), QList<Msg>{Msg::FilesEqual});
}

void tst_Unico::dialogDigestsOneSide_data()
{
    dropDigestsOneSide_data();
}

void tst_Unico::dialogDigestsOneSide()
{
    QFETCH(int, side);
    const QString path = makeFile(QStringLiteral("chosen.txt"), "chosen by the dialog\n");
    // The driver has to be in place before the click, because the dialog opened by the click waits
    // for an answer. Its handled flag turns true once it has given one.
    FileDialogDriver driver(path);

    QTest::mouseClick(side == 1 ? control<QToolButton>("bt01") : control<QToolButton>("bt02"), Qt::LeftButton);
    QTRY_VERIFY(driver.handled);
    QTRY_COMPARE_WITH_TIMEOUT(digestLabel(side)->text(), "M40: " + md5sumOf(path), 30000);
    waitIdle();

    QCOMPARE(driver.objectNameSeen, QStringLiteral("AbrirDialogo"));
    QCOMPARE(driver.nameFilters, QStringList{QStringLiteral("M59 (*)")});
    QCOMPARE(edit(side)->text(), path);
    // A file chosen in the dialog leaves both squares white, while a dropped file turns its square
    // green.
    QCOMPARE(squareColour(1), QColor(Qt::white));
    QCOMPARE(squareColour(2), QColor(Qt::white));
}

void tst_Unico::dialogNameNotValidUtf8_data()
{
    // True picks the row in the tree, false types the readable path into the dialog.
    QTest::addColumn<bool>("inTree");
    QTest::newRow("row chosen in the tree") << true;
    QTest::newRow("readable path typed over") << false;
}

// The dialog lists a name that is not UTF-8 readably and hands back its exact bytes; the same
// readable text typed by hand names no such file, so its digest fails (Msg::SourceDigestFailedWhy) instead of
// digesting another file.
void tst_Unico::dialogNameNotValidUtf8()
{
    QFETCH(bool, inTree);
    const QByteArray native = QFile::encodeName(m_dir->path()) + "/caf\xe9-\xff.bin";
    struct Unlink
    {
        QByteArray path;
        ~Unlink() { ::unlink(path.constData()); }
    } removeLater{native};
    QVERIFY(writeNativeFile(native, QByteArray("chosen by its bytes\n").repeated(100)));
    const QString oracle = md5sumOfFolderContent(m_dir->path());
    const QString readable = m_dir->path() + QStringLiteral("/caf\uFFFD-\uFFFD.bin");

    // In the tree case the path carries the original bytes. In the typed case the replacement
    // characters are real ones, each encoded as EF BF BD, so the path names a file that does not
    // exist although it looks the same on screen.
    FileDialogDriver driver(inTree ? pathFromNative(native) : readable);
    driver.pickInTree = inTree;
    QTest::mouseClick(control<QToolButton>("bt01"), Qt::LeftButton);
    QTRY_VERIFY(driver.handled);
    if (inTree) {
        QCOMPARE(driver.rowLabel, QStringLiteral("caf\uFFFD-\uFFFD.bin"));
        QTRY_COMPARE_WITH_TIMEOUT(digestLabel(1)->text(), "M40: " + oracle, 30000);
        waitIdle();
        QCOMPARE(pathToNative(m_janela->sidePath(1)), native);
        QCOMPARE(edit(1)->text(), readable);
        QVERIFY(m_boxes->seen.isEmpty());
    } else {
        // Exactly one failure box is expected. The label is then checked for the digest of the
        // odd-named file, which would appear there if the typed text had been matched to it.
        QTRY_COMPARE_WITH_TIMEOUT(messagesShown(m_boxes->seen), QList<Msg>{Msg::SourceDigestFailedWhy}, 30000);
        waitIdle();
        QVERIFY(!digestLabel(1)->text().contains(oracle));
    }
}

void tst_Unico::dialogKeepsLastFileAndLeavesSquares()
{
    const QString first = makeFile(QStringLiteral("first.txt"), "1");
    const QString second = makeFile(QStringLiteral("second.txt"), "2");

    // A drop turns the source square green; a later choice in the dialog leaves it green.
    QVERIFY(dropUriList(control<QWidget>("painel_origem"), fileUri(QFile::encodeName(first)) + "\r\n"));
    QTRY_COMPARE_WITH_TIMEOUT(digestLabel(1)->text(), "M40: " + md5sumOf(first), 30000);
    waitIdle();

    {
        // The driver lives in a block of its own so that it is gone before a second driver is
        // created for the next dialog.
        FileDialogDriver driver(second);
        QTest::mouseClick(control<QToolButton>("bt01"), Qt::LeftButton);
        QTRY_VERIFY(driver.handled);
        QTRY_COMPARE_WITH_TIMEOUT(digestLabel(1)->text(), "M40: " + md5sumOf(second), 30000);
        waitIdle();
    }
    QCOMPARE(squareColour(1), QColor(0, 255, 0));

    // The next opening, by the other button, offers the file chosen last.
    FileDialogDriver driver(first);
    // Opened from the destination button on purpose: the file chosen last is remembered across
    // both sides, not for each button.
    QTest::mouseClick(control<QToolButton>("bt02"), Qt::LeftButton);
    QTRY_VERIFY(driver.handled);
    waitIdle();
    // The driver notes what the name box held at opening, before it put in its own path. Otherwise
    // this would read first.txt, the file the driver was told to choose.
    QVERIFY2(driver.nameBoxAtOpen.endsWith(QStringLiteral("second.txt")),
             qPrintable(driver.nameBoxAtOpen));
    QCOMPARE(squareColour(2), QColor(Qt::white));
}

void tst_Unico::dialogCancelledChangesNothing()
{
    // A digest on the other side leaves its file in hand; the cancelled choice keeps it.
    const QString earlier = makeFile(QStringLiteral("earlier.txt"), "e");
    QVERIFY(dropUriList(control<QWidget>("painel_destino"),
                        fileUri(QFile::encodeName(earlier)) + "\r\n"));
    QTRY_COMPARE_WITH_TIMEOUT(digestLabel(2)->text(), "M40: " + md5sumOf(earlier), 30000);
    waitIdle();
    QCOMPARE(m_janela->fileInHand(), earlier);
    // Given no path, the driver cancels the dialog instead of accepting a file.
    FileDialogDriver driver(QString{});
    QTest::mouseClick(control<QToolButton>("bt01"), Qt::LeftButton);
    QTRY_VERIFY(driver.handled);
    // No waiting is needed: a cancelled choice must not have started a worker at all.
    QCOMPARE(liveWorkers(), 0);
    QCOMPARE(m_janela->fileInHand(), earlier);
    QCOMPARE(edit(1)->text(), QString());
    // A shown digest follows its prefix after a blank, as in "M40: " plus the digest, so a label
    // without a blank shows none.
    QVERIFY(!digestLabel(1)->text().contains(QLatin1Char(' ')));
    QVERIFY(m_boxes->seen.isEmpty());
}

// Makes one row for each of the sixteen capital hex digits, named by the digit. Which of them is
// widest depends on the font in use, so each gets its turn.
void tst_Unico::digestShownWhole_data()
{
    QTest::addColumn<QChar>("glyph");
    for (const char c : QByteArray("0123456789ABCDEF"))
        QTest::newRow(QByteArray(1, c).constData()) << QChar::fromLatin1(c);
}

// Thirty-two of the widest digit still fit the label, in a size that stays readable.
void tst_Unico::digestShownWhole()
{
    QFETCH(QChar, glyph);
    const QString digest(32, glyph);
    for (int side : {1, 2}) {
        // The digest is handed to the window directly, which needs no file and allows a value that
        // no real content is likely to give.
        m_janela->showDigest(side, QStringLiteral("/x"), digest);
        // The fitted font belongs to FitLabel, so a plain QLabel put in its place would fail here
        // and not in the measurements below.
        auto* label = qobject_cast<FitLabel*>(digestLabel(side));
        QVERIFY(label);
        const QFont drawn = label->fittedFont();
        QVERIFY2(QFontMetricsF(drawn).horizontalAdvance(label->text()) <= label->contentsRect().width(),
                 qPrintable(label->text()));
        // QFontInfo reports the font really used for drawing, which can differ from the one asked
        // for. The lower bound of 9 pixels keeps the label from fitting its text by shrinking it
        // beyond reading.
        const int pixels = QFontInfo(drawn).pixelSize();
        QVERIFY2(pixels >= 9, qPrintable(QString::number(pixels)));
        // Grabbing makes the label paint itself, so its drawing code runs with this text too.
        QVERIFY(!label->grab().toImage().isNull());
    }
}

// Steps: "dropN:f" drops file f on side N, "typeN:f" types f's path into side N's edit
// ("typeN:" empties it), "resetN" puts side N's label back to the bare prefix as a translation
// does, "press" presses the verify button, "enterN" presses Enter in side N's edit, "link:f" and
// "symlink:f" make f a hard or symbolic link to a. Files: a and b share content, c differs from
// them in one byte, m is missing.
void tst_Unico::runStep(const QString& step)
{
    // "drop1:a" splits into the kind "drop1" and the file "a", whose path becomes a.bin in the
    // test folder. "press" has no colon and "type1:" nothing after it, so both leave the path
    // empty; for "type1:" this is what clears the edit.
    const QString kind = step.section(QLatin1Char(':'), 0, 0);
    const QString file = step.section(QLatin1Char(':'), 1);
    const QString path = file.isEmpty() ? QString() : m_dir->filePath(file + QStringLiteral(".bin"));
    if (kind == QLatin1String("press")) {
        QTest::mouseClick(control<QToolButton>("bt_verificar01"), Qt::LeftButton);
    } else if (kind.startsWith(QLatin1String("drop"))) {
        const int side = kind.right(1).toInt();
        // The drop is handed on once the drop event is over; the digest starts from there.
        QSignalSpy delivered(side == 1 ? m_janela->dropReceiver(1) : m_janela->dropReceiver(2),
                             &FileDropReceiver::filesDropped);
        QVERIFY(dropUriList(panel(side), fileUri(QFile::encodeName(path)) + "\r\n"));
        // Without this wait the idle check at the end could find the window idle before the digest
        // had begun, and the next step would start too early.
        QTRY_COMPARE(delivered.count(), 1);
    } else if (kind.startsWith(QLatin1String("type"))) {
        // Setting the text starts no digest. The verdict rows depend on this: a typed path is
        // digested when the check is started.
        edit(kind.right(1).toInt())->setText(path);
    } else if (kind.startsWith(QLatin1String("enter"))) {
        QLineEdit* e = edit(kind.right(1).toInt());
        e->setFocus();
        QTest::keyClick(e, Qt::Key_Return);
    } else if (kind == QLatin1String("link")) {
        QVERIFY(::link(QFile::encodeName(m_dir->filePath(QStringLiteral("a.bin"))).constData(),
                       QFile::encodeName(path).constData()) == 0);
    } else if (kind == QLatin1String("symlink")) {
        QVERIFY(::symlink(QFile::encodeName(m_dir->filePath(QStringLiteral("a.bin"))).constData(),
                          QFile::encodeName(path).constData()) == 0);
    } else if (kind == QLatin1String("write")) {
        // Three bytes written over in place, on disk: same size, same file.
        QFile f(path);
        // ReadWrite keeps the existing content, where WriteOnly would truncate the file. Bytes 100
        // to 102 are replaced and the size stays the same, so a check that compared sizes alone
        // would miss the change.
        QVERIFY(f.open(QIODevice::ReadWrite) && f.seek(100) && f.write("xyz") == 3);
    } else if (kind.startsWith(QLatin1String("reset"))) {
        // Changes just the visible text. The digest the window holds is not touched, which is how
        // the rows show that the verdict does not depend on reading the label.
        digestLabel(kind.right(1).toInt())->setText(lerid(Msg::DigestLabel));
    } else {
        // QFAIL leaves this function but not its caller; verdict asks for a failure after each
        // step and stops there.
        QFAIL(qPrintable("unknown step " + step));
    }
    // Steps run strictly one after another: a digest started by one step, and the box it may
    // raise, are over before the next begins.
    waitIdle();
}

// Each row lists the steps for runStep and the complete list of boxes expected, in order, so a box
// too many fails as well. A row that presses twice expects an answer for each press.
void tst_Unico::verdict_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QList<Msg>>("messages");

    QTest::newRow("same file on both sides is refused")
        << QStringList{"drop1:a", "drop2:a", "press"} << QList<Msg>{Msg::SameFileBothSides};
    // h.bin has another name than a.bin but is the same file on disk, so comparing the two paths
    // as text would not be enough to refuse it. The symbolic link in the next row makes the same
    // point.
    QTest::newRow("a hard link to the source is the same file")
        << QStringList{"drop1:a", "link:h", "type2:h", "press"} << QList<Msg>{Msg::SameFileBothSides};
    QTest::newRow("a symbolic link to the source is the same file")
        << QStringList{"drop1:a", "symlink:s", "type2:s", "press"} << QList<Msg>{Msg::SameFileBothSides};
    QTest::newRow("Enter in a file edit starts the check")
        << QStringList{"type1:a", "type2:c", "enter2"} << QList<Msg>{Msg::FilesDiffer};
    QTest::newRow("two files, equal content")
        << QStringList{"drop1:a", "drop2:b", "press"} << QList<Msg>{Msg::FilesEqual};
    QTest::newRow("one byte differs")
        << QStringList{"drop1:a", "drop2:c", "press"} << QList<Msg>{Msg::FilesDiffer};
    QTest::newRow("nothing chosen") << QStringList{"press"} << QList<Msg>{Msg::FilesNeeded};
    QTest::newRow("empty source edit")
        << QStringList{"drop2:a", "press"} << QList<Msg>{Msg::FilesNeeded};
    QTest::newRow("empty destination edit")
        << QStringList{"drop1:a", "press"} << QList<Msg>{Msg::FilesNeeded};
    // Both sides named the same file until the source was emptied, so the missing path has to be
    // reported ahead of the same-file refusal.
    QTest::newRow("source emptied after its digest")
        << QStringList{"drop1:a", "drop2:a", "type1:", "press"} << QList<Msg>{Msg::FilesNeeded};
    QTest::newRow("typed path with other content is digested first")
        << QStringList{"drop1:a", "drop2:b", "type2:c", "press"} << QList<Msg>{Msg::FilesDiffer};
    QTest::newRow("typed path with equal content is digested first")
        << QStringList{"drop1:a", "drop2:c", "type2:b", "press"} << QList<Msg>{Msg::FilesEqual};
    QTest::newRow("paths typed by hand, no digest yet")
        << QStringList{"type1:a", "type2:c", "press"} << QList<Msg>{Msg::FilesDiffer};
    QTest::newRow("labels put back by a translation")
        << QStringList{"drop1:a", "drop2:c", "reset1", "reset2", "press"} << QList<Msg>{Msg::FilesDiffer};
    QTest::newRow("one label put back, equal files")
        << QStringList{"drop1:a", "drop2:b", "reset2", "press"} << QList<Msg>{Msg::FilesEqual};
    // m.bin fails once when dropped and again when the press digests it anew, hence two boxes. The
    // digest left from a.bin must not be used for a verdict.
    QTest::newRow("failed digest after a success gives no verdict")
        << QStringList{"drop1:a", "drop2:a", "drop1:m", "press"} << QList<Msg>{Msg::SourceDigestFailedWhy, Msg::SourceDigestFailedWhy};
    QTest::newRow("unreadable destination gives no verdict")
        << QStringList{"drop1:a", "type2:m", "press"} << QList<Msg>{Msg::DestinationDigestFailedWhy};
    // The first press finds a.bin and b.bin equal. The write then changes three bytes of b.bin
    // without changing its path or size, so the second press has to digest it again to see the
    // difference.
    QTest::newRow("equal files, one written over on disk since its digest")
        << QStringList{"drop1:a", "drop2:b", "press", "write:b", "press"} << QList<Msg>{Msg::FilesEqual, Msg::FilesDiffer};
    QTest::newRow("same file on both sides, written over: still refused")
        << QStringList{"drop1:a", "drop2:a", "press", "write:a", "press"} << QList<Msg>{Msg::SameFileBothSides, Msg::SameFileBothSides};
    // d.bin differs from e.bin at byte 101 alone, 'Y' against 'y'. The write puts "xyz" at bytes
    // 100 to 102, which makes the two equal, so the second press must drop the earlier verdict.
    QTest::newRow("differing files, the differing byte written back: equal now")
        << QStringList{"drop1:e", "drop2:d", "press", "write:d", "press"} << QList<Msg>{Msg::FilesDiffer, Msg::FilesEqual};
    // The source fails first and ends the check, so the destination raises no box of its own. Two
    // missing digests would compare equal if they were treated as values.
    QTest::newRow("two unreadable sides never read as equal")
        << QStringList{"type1:m", "type2:m", "press"} << QList<Msg>{Msg::SourceDigestFailedWhy};
}

void tst_Unico::verdict()
{
    QFETCH(QStringList, steps);
    QFETCH(QList<Msg>, messages);
    QVERIFY(!makeFile(QStringLiteral("a.bin"), QByteArray(70000, 'q')).isEmpty());
    QVERIFY(!makeFile(QStringLiteral("b.bin"), QByteArray(70000, 'q')).isEmpty());
    QByteArray differing(70000, 'q');
    // The differing byte sits in the middle at index 35000, so neither the size nor the start or
    // end of the file gives it away.
    differing[35000] = 'r';
    QVERIFY(!makeFile(QStringLiteral("c.bin"), differing).isEmpty());
    QByteArray writtenOver(70000, 'q');
    // Holds from the start what the "write" step puts into another file, so that d.bin, one byte
    // away from it, becomes equal to it after "write:d".
    writtenOver.replace(100, 3, "xyz");
    QVERIFY(!makeFile(QStringLiteral("e.bin"), writtenOver).isEmpty());
    QByteArray beforeWrite = writtenOver;
    beforeWrite[101] = 'Y';
    QVERIFY(!makeFile(QStringLiteral("d.bin"), beforeWrite).isEmpty());

    for (const QString& step : steps) {
        runStep(step);
        // A failed check inside runStep returns from runStep alone. Without this the remaining
        // steps would run on a window in an unknown state.
        if (QTest::currentTestFailed())
            return;
    }
    // The first comparison waits for the boxes to arrive; the second, after idle, catches a
    // further box that came late.
    QTRY_COMPARE(messagesShown(m_boxes->seen), messages);
    waitIdle();
    QCOMPARE(messagesShown(m_boxes->seen), messages);
    // The kind of box depends on the message: information for equal files, a warning for input
    // that cannot be checked, critical for a difference or a failed digest. Failure boxes stay on
    // top of other windows; the others belong to the main window and do not.
    for (const Seen& box : m_boxes->seen) {
        switch (messageShown(box.text)) {
        case Msg::FilesEqual:
            QCOMPARE(box.icon, QMessageBox::Information);
            QCOMPARE(box.parent, m_janela.get());
            QVERIFY(!box.onTop);
            break;
        case Msg::FilesNeeded:
        case Msg::SameFileBothSides:
            QCOMPARE(box.icon, QMessageBox::Warning);
            QCOMPARE(box.parent, m_janela.get());
            QVERIFY(!box.onTop);
            break;
        case Msg::FilesDiffer:
            QCOMPARE(box.icon, QMessageBox::Critical);
            QCOMPARE(box.parent, m_janela.get());
            QVERIFY(!box.onTop);
            break;
        case Msg::SourceDigestFailedWhy:
        case Msg::DestinationDigestFailedWhy:
            QCOMPARE(box.icon, QMessageBox::Critical);
            QVERIFY(box.onTop);
            // The file that could not be read, and why, on lines of their own.
            QCOMPARE(box.text.split(QStringLiteral("\r\n")).size(), 3);
            // The text has three lines: the message, the path and the reason. m.bin is the name to
            // expect because it is the one file the rows use without creating it.
            QVERIFY2(box.text.split(QStringLiteral("\r\n")).at(1).endsWith(QStringLiteral("m.bin")),
                     qPrintable(box.text));
            QVERIFY2(!box.text.split(QStringLiteral("\r\n")).at(2).isEmpty(), qPrintable(box.text));
            break;
        default:
            QFAIL(qPrintable("unexpected box " + box.text));
        }
    }
}

// The third row turns the stay-on-top option on, so the test can tell restoring the user's choice
// from merely leaving the window off the top.
void tst_Unico::failedDigestWaitsBehindItsBox_data()
{
    QTest::addColumn<int>("side");
    QTest::addColumn<Msg>("message");
    QTest::addColumn<bool>("onTopOption");
    QTest::newRow("source, not on top") << 1 << Msg::SourceDigestFailedWhy << false;
    QTest::newRow("destination, not on top") << 2 << Msg::DestinationDigestFailedWhy << false;
    QTest::newRow("source, on top") << 1 << Msg::SourceDigestFailedWhy << true;
}

void tst_Unico::failedDigestWaitsBehindItsBox()
{
    QFETCH(int, side);
    QFETCH(Msg, message);
    QFETCH(bool, onTopOption);

    const QString good = makeFile(QStringLiteral("good.bin"), "good");
    QVERIFY(dropUriList(panel(side), fileUri(QFile::encodeName(good)) + "\r\n"));
    QTRY_COMPARE_WITH_TIMEOUT(digestLabel(side)->text(), "M40: " + md5sumOf(good), 30000);
    waitIdle();
    const QString labelBefore = digestLabel(side)->text();

    control<QCheckBox>("rz_sempre_acima")->setChecked(onTopOption);
    m_janela->applyStayOnTop();
    QCOMPARE(m_janela->isStayingOnTop(), onTopOption);
    // Changing window flags in Qt can create the native window anew. The handle is kept to show
    // that lowering and raising the window around a digest leaves the same one in place.
    const WId windowBefore = m_janela->winId();

    // The starting values are the opposite of what the checks below expect, so the test fails if
    // the inspection never runs. The local name hides guitest::Seen, which is why the handler
    // spells that one out.
    struct Seen
    {
        bool waitDialogOpen = false;
        bool mainEnabled = true;
        bool onTop = true;
        bool animating = false;
        QString hint;
        QString waitTitle;
        QString editText;
        int firstPicture = -1;
    } seen;
    TrayIcon* tray = m_janela->trayIcon();
    // Copies the state of the window while the failure box is open and judges it after the test is
    // idle again; a QVERIFY in here would return from the lambda alone.
    m_boxes->inspect = [&](QWidget*) {
        FormMultiplos* wait = form_multiplos();
        seen.waitDialogOpen = wait && wait->isVisible();
        seen.waitTitle = wait ? guitest::control<QLabel>(wait, "title_processado")->text() : QString();
        seen.mainEnabled = m_janela->isEnabled();
        seen.onTop = m_janela->isStayingOnTop();
        seen.animating = tray->isAnimating();
        seen.hint = tray->hint();
        seen.editText = edit(side)->text();
        seen.firstPicture = tray->picture();
    };
    // The box stays until the tray icon has moved on by a picture, which proves it animates.
    m_boxes->handler = [&](QWidget*, const guitest::Seen&) {
        // Returning false leaves the box open. The first part holds the answer back until the
        // inspection has stored a picture, since -1 would otherwise count as a change.
        return seen.firstPicture >= 0 && tray->picture() != seen.firstPicture;
    };

    const QString missing = m_dir->filePath(QStringLiteral("missing.bin"));
    QVERIFY(dropUriList(panel(side), fileUri(QFile::encodeName(missing)) + "\r\n"));
    QTRY_COMPARE_WITH_TIMEOUT(messagesShown(m_boxes->seen), QList<Msg>{message}, 30000);
    waitIdle();

    QVERIFY(seen.waitDialogOpen);
    QCOMPARE(seen.waitTitle, QStringLiteral("M37 missing.bin"));
    QVERIFY(!seen.mainEnabled);
    // The main window gives up staying on top while the digest and its box are open, even in the
    // row where the option is set; the box itself is on top instead.
    QVERIFY(!seen.onTop);
    QVERIFY(seen.animating);
    QCOMPARE(seen.hint, QStringLiteral("M38"));
    QCOMPARE(seen.editText, missing);
    QCOMPARE(m_boxes->seen.first().icon, QMessageBox::Critical);
    QVERIFY(m_boxes->seen.first().onTop);

    // Afterwards everything is as before the digest, but the edit names the new file and the
    // digest of the file named before is no longer shown beside it.
    QVERIFY(m_janela->isEnabled());
    QCOMPARE(m_janela->isStayingOnTop(), onTopOption);
    QCOMPARE(m_janela->winId(), windowBefore);
    QVERIFY(!tray->isAnimating());
    QCOMPARE(tray->picture(), 0);
    QCOMPARE(tray->hint(), QStringLiteral("Concordix"));
    // Confirms that a real digest was shown before, so that the bare prefix in the next check
    // proves it was removed.
    QVERIFY(labelBefore.endsWith(md5sumOf(good)));
    QCOMPARE(digestLabel(side)->text(), QStringLiteral("M40:"));
    QCOMPARE(edit(side)->text(), missing);
    // Green since the first drop; the failed digest does not turn it back to white.
    QCOMPARE(squareColour(side), QColor(0, 255, 0));
}

// Names of up to 17 characters appear whole; from 18 on the first 18 are kept and dots added.
// "eighteen-chars.xyz" has exactly 18, so it loses nothing and still gets the dots, while
// "a-rather-long-file-name.bin" is cut after "file".
void tst_Unico::waitTitleShortensName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("title");
    QTest::newRow("short name whole") << "short.bin" << "M37 short.bin";
    QTest::newRow("17 characters whole") << "seventeen-chars.x" << "M37 seventeen-chars.x";
    QTest::newRow("18 characters cut") << "eighteen-chars.xyz" << "M37 eighteen-chars.xyz...";
    QTest::newRow("long name cut to 18")
        << "a-rather-long-file-name.bin" << "M37 a-rather-long-file...";
}

void tst_Unico::waitTitleShortensName()
{
    QFETCH(QString, name);
    QFETCH(QString, title);
    QString seenTitle;
    // Runs while the failure box is open. The pointer is tested because a null form would
    // otherwise be searched for its label; the title then stays empty and the comparison at the
    // end fails.
    m_boxes->inspect = [&](QWidget*) {
        if (FormMultiplos* wait = form_multiplos())
            seenTitle = guitest::control<QLabel>(wait, "title_processado")->text();
    };
    // A missing file keeps the wait dialog up behind the failure box, long enough to read it.
    const QString missing = m_dir->filePath(name);
    QVERIFY(dropUriList(control<QWidget>("painel_destino"), fileUri(QFile::encodeName(missing)) + "\r\n"));
    QTRY_COMPARE_WITH_TIMEOUT(messagesShown(m_boxes->seen), QList<Msg>{Msg::DestinationDigestFailedWhy}, 30000);
    QCOMPARE(seenTitle, title);
}

void tst_Unico::bigFileShowsBytesAndStops_data()
{
    QTest::addColumn<QString>("stop");     // "escape" or "button"
    QTest::addColumn<bool>("declineFirst"); // the first stop question is answered Cancel
    QTest::addColumn<int>("side");
    QTest::newRow("Escape, stopped") << "escape" << false << 1;
    QTest::newRow("button, declined, then stopped") << "button" << true << 1;
    QTest::newRow("destination, Escape declined, then the button") << "escape" << true << 2;
}

// A file far too big to finish during the test (sparse): the progress dialog shows the bytes of
// it, the bar moves, and a stop (Escape or the button, then OK) ends the digest with no digest
// and no failure; Cancel lets it go on.
void tst_Unico::bigFileShowsBytesAndStops()
{
    QFETCH(QString, stop);
    QFETCH(bool, declineFirst);
    QFETCH(int, side);
    const MessageList before = MessageTable::current();
    // Uses the real English texts in place of the numbered ones, because the label with the bytes
    // read is checked for its wording as well as for its figures.
    MessageTable::publish(MessageTable::load(QStringLiteral(CONCORDIX_SOURCE_DIR "/Idiomas/english.ini")));
    // The message table is shared by the whole process, so it is put back on each way out,
    // including a failed check.
    auto restore = qScopeGuard([&] { MessageTable::publish(before); });

    // 2 to the power of 40 bytes, one tebibyte. Being sparse, the file takes up hardly any disk
    // space, yet the digest still has to read through all of it.
    constexpr off_t kSize = off_t(1) << 40;
    const QString big = m_dir->filePath(QStringLiteral("big.bin"));
    QVERIFY(testsupport::makeSparseFile(QFile::encodeName(big), kSize));

    int questions = 0;
    // Boxes other than the stop question are left alone here. With declineFirst the first question
    // gets Cancel and the second OK; without it the first already gets OK.
    m_boxes->handle([&](QWidget* w, const Seen&) {
        auto* box = qobject_cast<QMessageBox*>(w);
        if (!box || box->text() != lerid(Msg::StopQuestion))
            return;
        ++questions;
        const bool decline = declineFirst && questions == 1;
        box->button(decline ? QMessageBox::Cancel : QMessageBox::Ok)->click();
    });
    QVERIFY(dropUriList(panel(side), fileUri(QFile::encodeName(big)) + "\r\n"));
    QTRY_VERIFY(form_multiplos());
    // The pointer becomes null when the dialog is destroyed, so the lookups below can notice that
    // the digest ended early.
    QPointer<FormMultiplos> form = form_multiplos();
    auto label = [&](const char* name) { return guitest::control<QLabel>(form, name); };
    QProgressBar* bar = guitest::control<QProgressBar>(form, "progresso_final");
    const QString total = formatBytes(double(kSize), sizeLocale());
    // The wait also ends when the form has gone, which keeps bar and the labels from being touched
    // after their parent is destroyed. The check of form right after it then reports that case as
    // a failure.
    QTRY_VERIFY_WITH_TIMEOUT(!form || (bar->value() > 0 && label("msg_lidos")->text().endsWith(total)),
                             30000);
    QVERIFY(form);
    // The message is a pattern with placeholders. The part before its first percent sign is fixed
    // text, so the label has to begin with it whatever the figures are.
    QVERIFY2(label("msg_lidos")->text().startsWith(lerid(Msg::BytesRead).section(QLatin1Char('%'), 0, 0)),
             qPrintable(label("msg_lidos")->text()));
    QCOMPARE(label("title_processado")->text(), ThreadMD5Unico::waitTitle(big));
    QCOMPARE(label("tipo_msg")->text(), QStringLiteral("0 / 1")); // files finished
    QVERIFY(!m_janela->isEnabled());

    auto pressStop = [&](const QString& how) {
        if (how == QLatin1String("escape"))
            QTest::keyClick(form, Qt::Key_Escape);
        else
            QTest::mouseClick(guitest::control<QPushButton>(form, "bt_parar"), Qt::LeftButton);
    };
    pressStop(stop);
    if (declineFirst) {
        QTRY_COMPARE(questions, 1);
        // Going on: the button comes back and the bytes keep growing.
        QTRY_VERIFY(guitest::control<QPushButton>(form, "bt_parar")->isEnabled());
        // The bar is read after the button has come back, so a higher value later proves that the
        // digest went on after the refusal and was not merely showing an old figure.
        const int at = bar->value();
        QTRY_VERIFY_WITH_TIMEOUT(bar->value() > at, 30000);
        // The second stop uses the button whatever the first one used, so the row that begins with
        // Escape covers both ways in one run.
        pressStop(QStringLiteral("button"));
    }
    QTRY_VERIFY_WITH_TIMEOUT(!form_multiplos(), 30000);
    waitIdle();
    QCOMPARE(questions, declineFirst ? 2 : 1);
    // The boxes seen are the stop questions and nothing else, so the stop was not reported as a
    // failed digest.
    QCOMPARE(m_boxes->texts(), QStringList(questions, lerid(Msg::StopQuestion)));
    QCOMPARE(digestLabel(side)->text(), lerid(Msg::DigestLabel));
    QCOMPARE(edit(side)->text(), big);
    QVERIFY(m_janela->isEnabled());
}

// The digest can be selected in its label (and so copied with the label's menu or Ctrl+C), alone,
// without its prefix.
void tst_Unico::digestCanBeSelected()
{
    const QString path = makeFile(QStringLiteral("s.txt"), "select me\n");
    QVERIFY(dropUriList(panel(2), fileUri(QFile::encodeName(path)) + "\r\n"));
    const QString digest = md5sumOf(path);
    QTRY_COMPARE_WITH_TIMEOUT(digestLabel(2)->text(), "M40: " + digest, 30000);
    waitIdle();
    QLabel* label = digestLabel(2);
    QVERIFY(label->textInteractionFlags().testFlag(Qt::TextSelectableByMouse));
    QVERIFY(label->textInteractionFlags().testFlag(Qt::TextSelectableByKeyboard));
    const QString prefix = QStringLiteral("M40: ");
    // The prefix takes five characters, so the selection starts at position 5 and covers the 32
    // characters of the digest.
    label->setSelection(int(prefix.size()), int(digest.size()));
    QCOMPARE(label->selectedText(), digest);
}

// The message file and the locale belong together: one supplies the texts, the other the way sizes
// are written.
void tst_Unico::pageAndProgressInEachLanguage_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("locale");
    QTest::newRow("portugues") << "portugues.ini" << "pt_BR";
    QTest::newRow("english") << "english.ini" << "en_US";
    QTest::newRow("espanol") << "espanol.ini" << "es_ES";
}

// The page with both digests, then the progress dialog of a big file with its figures, in each
// language: no text clipped (screenshots kept where CONCORDIX_SCREENSHOTS points).
void tst_Unico::pageAndProgressInEachLanguage()
{
    QFETCH(QString, file);
    QFETCH(QString, locale);
    const MessageList before = MessageTable::current();
    const QLocale sizesBefore = sizeLocale();
    // Both the message table and the size locale outlive the window, so both are put back even
    // when a check returns early.
    auto restore = qScopeGuard([&] {
        MessageTable::publish(before);
        setSizeLocale(sizesBefore);
    });
    // Goes through the window's own language change instead of just publishing a table, so the
    // widgets already built are given the new texts as well.
    m_janela->applyLanguage(MessageTable::load(QStringLiteral(CONCORDIX_SOURCE_DIR "/Idiomas/") + file),
                            QLocale(locale));
    control<QTabWidget>("page_controle")->setCurrentWidget(control<QWidget>("tab01"));

    const QString a = makeFile(QStringLiteral("a.txt"), "left\n");
    const QString b = makeFile(QStringLiteral("b.txt"), "right\n");
    QVERIFY(dropUriList(panel(1), fileUri(QFile::encodeName(a)) + "\r\n"));
    // Compares the end of the label alone, because the prefix now depends on the language. The
    // window is disabled during a digest, so the second drop has to wait for idle.
    QTRY_VERIFY_WITH_TIMEOUT(digestLabel(1)->text().endsWith(md5sumOf(a)), 30000);
    waitIdle();
    QVERIFY(dropUriList(panel(2), fileUri(QFile::encodeName(b)) + "\r\n"));
    QTRY_VERIFY_WITH_TIMEOUT(digestLabel(2)->text().endsWith(md5sumOf(b)), 30000);
    waitIdle();
    // Gives pending layout and painting a moment to run, so the screenshot shows the finished
    // page.
    QTest::qWait(50);
    saveShot(m_janela.get(), QStringLiteral("unico_page_") + QString(QTest::currentDataTag()));

    const QString big = m_dir->filePath(QStringLiteral("grande.bin"));
    QVERIFY(testsupport::makeSparseFile(QFile::encodeName(big), off_t(1) << 40));
    // Set up before the big file is dropped, so that the Escape at the end is answered with OK and
    // the digest does not go on reading.
    m_boxes->handle([&](QWidget* w, const Seen&) {
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->text() == lerid(Msg::StopQuestion))
            box->button(QMessageBox::Ok)->click();
    });
    QVERIFY(dropUriList(panel(1), fileUri(QFile::encodeName(big)) + "\r\n"));
    QTRY_VERIFY(form_multiplos());
    QPointer<FormMultiplos> form = form_multiplos();
    auto label = [&](const char* name) { return guitest::control<QLabel>(form, name); };
    // Both labels start empty and are filled after the digest has run for a while. Waiting for
    // them means that the widths below are measured with their figures in place.
    QTRY_VERIFY_WITH_TIMEOUT(!form || (!label("msg_taxa")->text().isEmpty() && !label("msg_falta")->text().isEmpty()),
                             30000);
    QVERIFY(form);
    // Formatted with the locale of the row and not with the current size locale, so it also shows
    // that the language change reached the figures.
    QVERIFY2(label("msg_lidos")->text().endsWith(formatBytes(double(off_t(1) << 40), QLocale(locale))),
             qPrintable(label("msg_lidos")->text()));
    // Each label is measured in its own font against the room inside its margins, and named in the
    // failure, since a long translation may overflow in one language alone.
    for (QLabel* l : form->findChildren<QLabel*>()) {
        QVERIFY2(l->fontMetrics().horizontalAdvance(l->text()) <= l->contentsRect().width(),
                 qPrintable(l->objectName() + QLatin1String(": ") + l->text()));
    }
    // The size hint covers the text and the button's own frame and padding; a button narrower than
    // that would cut its caption.
    for (QPushButton* button : form->findChildren<QPushButton*>())
        QVERIFY2(button->sizeHint().width() <= button->width(), qPrintable(button->text()));
    QTest::qWait(50);
    saveShot(form, QStringLiteral("unico_progress_") + QString(QTest::currentDataTag()));
    // Ends the digest through the stop question. The form has to close before the test returns,
    // because cleanup destroys the window it works for.
    QTest::keyClick(form, Qt::Key_Escape);
    QTRY_VERIFY_WITH_TIMEOUT(!form_multiplos(), 30000);
    waitIdle();
}

// Supplies the main function that runs the tests. The moc file is included after it because a
// class with Q_OBJECT declared in a .cpp needs its generated code in the same translation unit.
CONCORDIX_GUI_TEST_MAIN(tst_Unico)

#include "tst_unico.moc"
