// The folder picker, opened from the folder tab's buttons of the real main window and driven
// through its tree, check box and buttons while it is open.

#include "app/JanelaConcordix.h"
#include "core/MessageTable.h"
#include "core/PathCodec.h"
#include "dialogs/FormPasta.h"

#include "GuiTestSupport.h"

#include <QCheckBox>
#include <QDir>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QWindow>

#include <functional>

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace concordix;
using namespace guitest;

namespace {

// A folder that already exists is fine, so tests can call this to restore one. On failure QVERIFY2
// marks the test failed but returns only from this helper; the caller goes on.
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

// Finds the first row with that label; an invalid parent ({}) searches the top level, and an
// invalid index means no such row. It only sees rows that are loaded, so the parent has to be open
// already.
QModelIndex childLabelled(const QAbstractItemModel* model, const QModelIndex& parent,
                          const QString& label)
{
    for (int r = 0; r < model->rowCount(parent); ++r) {
        const QModelIndex i = model->index(r, 0, parent);
        if (i.data().toString() == label)
            return i;
    }
    return {};
}

// The labels in row order, again only of rows already loaded, since nothing is fetched here.
QStringList childLabels(const QAbstractItemModel* model, const QModelIndex& parent)
{
    QStringList out;
    for (int r = 0; r < model->rowCount(parent); ++r)
        out.append(model->index(r, 0, parent).data().toString());
    return out;
}

// The click goes to the viewport, whose coordinates visualRect() uses; scrolling first makes sure
// the row has a place there.
void clickRow(QTreeView* view, const QModelIndex& index)
{
    view->scrollTo(index);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(index).center());
}

// The bytes ff and fe never occur in UTF-8, so the label can only show replacement characters, and
// the exact name has to travel apart from the visible text.
const QByteArray kOdd = QByteArray("pasta-\xff\xfe");

} // namespace

// One main window and one folder tree serve all tests, so each test has to leave the folders as it
// found them. A click on btu01 or btu02 opens the picker for the source or destination edit and
// returns only when the picker has closed; meanwhile the handler given to ModalAnswerer works
// inside it. Handlers mostly store what they see in local variables, and the checks follow after
// the click.
class tst_FormPasta : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void preselectsFolderNamedInEdit_data();
    void preselectsFolderNamedInEdit();
    void nothingToPreselect_data();
    void nothingToPreselect();
    void choosesFolderByClicking();
    void hiddenFoldersOnlyWhenTicked();
    void cancelChangesNothing();
    void newFolderShowsWhenExpandedAgain();

private:
    QLineEdit* edit(const char* name) const
    {
        return guitest::control<QLineEdit>(m_janela.get(), name);
    }
    QToolButton* button(const char* name) const
    {
        return guitest::control<QToolButton>(m_janela.get(), name);
    }
    static QTreeView* tree(QDialog* d) { return guitest::control<QTreeView>(d, "lista_diretorios"); }
    // An empty string means that no row is selected. The path comes from PathRole and not from the
    // label, which may hold replacement characters.
    static QString selectedPath(QDialog* d)
    {
        const QModelIndexList sel = tree(d)->selectionModel()->selectedIndexes();
        return sel.isEmpty() ? QString() : sel.first().data(FolderTreeModel::PathRole).toString();
    }
    static QPushButton* pushButton(QDialog* d, const char* name)
    {
        return guitest::control<QPushButton>(d, name);
    }

    QTemporaryDir m_dir;
    // The folder used as HOME, kept as bytes so that names which are not UTF-8 can be appended
    // without conversion.
    QByteArray m_home; // native bytes
    std::unique_ptr<JanelaConcordix> m_janela;
};

void tst_FormPasta::initTestCase()
{
    QVERIFY(m_dir.isValid());
    const QByteArray root = QFile::encodeName(m_dir.path());
    // Set before the window is made, so that settings under the configuration folder go to the
    // temporary one and not to the user's own.
    qputenv("XDG_CONFIG_HOME", root + "/config");
    m_home = root + "/casa";
    makeFolder(m_home);
    makeFolder(m_home + "/visivel");
    makeFolder(m_home + "/visivel/dentro");
    makeFolder(m_home + "/.oculta");
    makeFolder(m_home + '/' + kOdd);
    makeFolder(m_home + "/b;c");
    // A plain file, which the picker must not list. One check covers both calls: if open() fails
    // it gives -1, and close(-1) fails too.
    QVERIFY(::close(::open((m_home + "/arquivo.txt").constData(), O_CREAT | O_WRONLY, 0644)) == 0);
    // The link's target is relative and resolves against the folder that holds the link, so it
    // leads to m_home/visivel.
    QVERIFY(::symlink("visivel", (m_home + "/atalho").constData()) == 0);
    qputenv("HOME", m_home);

    m_janela = shownMainWindow();
    QVERIFY(m_janela);
}

// The window goes first, while its folders still exist. The tree is removed on bytes because of
// kOdd; the later removal by m_dir finds nothing left to do.
void tst_FormPasta::cleanupTestCase()
{
    m_janela.reset();
    removeTree(QFile::encodeName(m_dir.path()));
}

// The window is shared, so a path left by the test before would otherwise decide what the picker
// preselects.
void tst_FormPasta::init()
{
    edit("pasta_origem")->clear();
    edit("pasta_destino")->clear();
}

void tst_FormPasta::preselectsFolderNamedInEdit_data()
{
    QTest::addColumn<QByteArray>("typed");     // put in the destination edit; relative to home
    QTest::addColumn<QByteArray>("expected");  // the folder chosen with OK, relative to home

    QTest::newRow("folder") << QByteArray("visivel") << QByteArray("visivel");
    QTest::newRow("nested") << QByteArray("visivel/dentro") << QByteArray("visivel/dentro");
    QTest::newRow("not UTF-8") << kOdd << kOdd;
    QTest::newRow("semicolon") << QByteArray("b;c") << QByteArray("b;c");
    // The doubled slash, the "dentro/.." pair and the final "./" all drop out, which leaves
    // visivel/dentro.
    QTest::newRow("slashes and dots") << QByteArray("visivel//dentro/../dentro/./")
                                      << QByteArray("visivel/dentro");
    // The link keeps its own name; resolving it to "visivel" would put another path into the edit
    // than the one the user chose.
    QTest::newRow("link to a folder") << QByteArray("atalho") << QByteArray("atalho");
    QTest::newRow("home itself") << QByteArray("") << QByteArray("");
}

// The destination picker opens on the folder its edit names, whatever the source edit holds;
// OK puts that folder back exactly, also when its name is not UTF-8.
void tst_FormPasta::preselectsFolderNamedInEdit()
{
    QFETCH(QByteArray, typed);
    QFETCH(QByteArray, expected);
    // The empty row means the home folder, and it gets no trailing slash, which would make the
    // comparison with the chosen path fail.
    const QString typedPath = pathFromNative(typed.isEmpty() ? m_home : m_home + '/' + typed);
    const QString expectedPath =
        pathFromNative(expected.isEmpty() ? m_home : m_home + '/' + expected);
    putFolderInEdit(edit("pasta_destino"), typedPath);
    // "/" is a real folder, so a picker that read the wrong edit would preselect it and the check
    // would notice.
    QTest::keyClicks(edit("pasta_origem"), QStringLiteral("/"));

    QString preselected;
    bool okEnabled = false;
    QStringList captions;
    // Starts at the opposite of the expected value, as okEnabled does, so the checks cannot pass
    // on values the handler never set.
    bool hiddenTicked = true;
    ModalAnswerer runner;
    runner.handle([&](QWidget* w, const Seen&) {
        auto* d = qobject_cast<QDialog*>(w);
        preselected = selectedPath(d);
        okEnabled = pushButton(d, "btok")->isEnabled();
        captions = {d->windowTitle(), pushButton(d, "btok")->text(),
                    pushButton(d, "bt_cancel")->text(),
                    guitest::control<QCheckBox>(d, "rz_pasta")->text()};
        hiddenTicked = guitest::control<QCheckBox>(d, "rz_pasta")->isChecked();
        if (QByteArray(QTest::currentDataTag()) == "not UTF-8")
            saveShot(d, QStringLiteral("form_pasta"));
        QTest::mouseClick(pushButton(d, "btok"), Qt::LeftButton);
    });
    QTest::mouseClick(button("btu02"), Qt::LeftButton);

    // Tells a picker that never opened from one that opened with wrong contents.
    QVERIFY(!runner.seen.isEmpty());
    QCOMPARE(runner.seen.first().objectName, QStringLiteral("form_pasta"));
    QCOMPARE(preselected, expectedPath);
    QVERIFY(okEnabled);
    QCOMPARE(captions, (QStringList{lerid(Msg::ChooseFolderTitle), lerid(Msg::OkButton), lerid(Msg::CancelButton), lerid(Msg::ShowHiddenOption)}));
    QVERIFY(!hiddenTicked);
    // Compared as bytes first: two different names that are not UTF-8 may look the same as text,
    // so the visible text alone would not prove the path.
    QCOMPARE(pathToNative(folderInEdit(edit("pasta_destino"))), pathToNative(expectedPath));
    QCOMPARE(edit("pasta_destino")->text(), displayPath(expectedPath));
    QCOMPARE(edit("pasta_origem")->text(), QStringLiteral("/"));
    QVERIFY(!m_janela->isStayingOnTop());
}

// "@" stands for the home folder. The last two paths do exist, but neither has a row in the tree:
// one is a file, the other is hidden while the box is unticked.
void tst_FormPasta::nothingToPreselect_data()
{
    QTest::addColumn<QString>("typed");
    QTest::newRow("empty edit") << QString();
    QTest::newRow("no such folder") << QStringLiteral("/nao/existe/mesmo");
    QTest::newRow("a file") << QStringLiteral("@/arquivo.txt");
    QTest::newRow("hidden folder") << QStringLiteral("@/.oculta");
}

// A source edit that names no folder of the tree opens the picker with nothing selected and OK
// disabled; Cancel leaves the edit as it was.
void tst_FormPasta::nothingToPreselect()
{
    QFETCH(QString, typed);
    typed.replace(QLatin1Char('@'), pathFromNative(m_home));
    QTest::keyClicks(edit("pasta_origem"), typed);

    // Not empty on purpose of the check below, which expects an empty path and so fails if the
    // handler never ran.
    QString preselected = QStringLiteral("unset");
    bool okEnabled = true;
    ModalAnswerer runner;
    runner.handle([&](QWidget* w, const Seen&) {
        auto* d = qobject_cast<QDialog*>(w);
        preselected = selectedPath(d);
        okEnabled = pushButton(d, "btok")->isEnabled();
        QTest::mouseClick(pushButton(d, "bt_cancel"), Qt::LeftButton);
    });
    QTest::mouseClick(button("btu01"), Qt::LeftButton);
    QVERIFY(!runner.seen.isEmpty());
    QCOMPARE(preselected, QString());
    QVERIFY(!okEnabled);
    QCOMPARE(edit("pasta_origem")->text(), typed);
}

// With nothing preselected the user opens the home folder from the keyboard, clicks the folder
// whose name is not UTF-8 and presses OK: the edit holds its exact bytes.
void tst_FormPasta::choosesFolderByClicking()
{
    bool okBefore = true;
    bool okAfter = false;
    ModalAnswerer runner;
    runner.handle([&](QWidget* w, const Seen&) {
        auto* d = qobject_cast<QDialog*>(w);
        QTreeView* view = tree(d);
        const QAbstractItemModel* model = view->model();
        okBefore = pushButton(d, "btok")->isEnabled();
        // The home folder is a top-level row labelled with its whole path, unlike the rows below
        // it, which carry only their names.
        const QModelIndex home = childLabelled(model, {}, displayPath(pathFromNative(m_home)));
        QVERIFY(home.isValid());
        clickRow(view, home);
        // In a tree view the Right key expands a collapsed row; only then are the children there
        // for the next lookup.
        QTest::keyClick(view, Qt::Key_Right); // opens the folder
        QVERIFY(view->isExpanded(home));
        const QModelIndex odd = childLabelled(model, home, displayPath(pathFromNative(kOdd)));
        QVERIFY(odd.isValid());
        clickRow(view, odd);
        okAfter = pushButton(d, "btok")->isEnabled();
        QTest::mouseClick(pushButton(d, "btok"), Qt::LeftButton);
    });
    QTest::mouseClick(button("btu01"), Qt::LeftButton);
    QVERIFY(!runner.seen.isEmpty());
    QVERIFY(!okBefore);
    QVERIFY(okAfter);
    // The bytes have to come back unchanged, while the visible text, checked next, holds U+FFFD in
    // their place.
    QCOMPARE(pathToNative(folderInEdit(edit("pasta_origem"))), m_home + '/' + kOdd);
    QVERIFY(edit("pasta_origem")->text().contains(QChar::ReplacementCharacter));
}

// Hidden folders show once rz_pasta is ticked, and the next opening starts without them.
void tst_FormPasta::hiddenFoldersOnlyWhenTicked()
{
    const QString home = pathFromNative(m_home);
    // One opening of the picker, always cancelled. Without the tick, "after" and "selectedAfter"
    // come back empty and only "before" means anything.
    auto listing = [&](bool tick) {
        QStringList before;
        QStringList after;
        QString selectedAfter;
        // Preselecting "visivel" opens the home folder above it, so its children can be read
        // without expanding anything.
        putFolderInEdit(edit("pasta_origem"), home + QStringLiteral("/visivel"));
        ModalAnswerer runner;
        runner.handle([&](QWidget* w, const Seen&) {
            auto* d = qobject_cast<QDialog*>(w);
            QTreeView* view = tree(d);
            const QModelIndex homeRow =
                childLabelled(view->model(), {}, displayPath(home));
            before = childLabels(view->model(), homeRow);
            if (tick) {
                // On the box itself: the caption may end before the middle of the control.
                auto* box = guitest::control<QCheckBox>(d, "rz_pasta");
                QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
                QVERIFY(box->isChecked());
                // Ticking the box rebuilds the tree, so homeRow must not be used any more; the row
                // is looked up again by its label.
                const QModelIndex again = childLabelled(view->model(), {}, displayPath(home));
                view->expand(again);
                after = childLabels(view->model(), again);
                selectedAfter = selectedPath(d);
            }
            QTest::mouseClick(pushButton(d, "bt_cancel"), Qt::LeftButton);
        });
        QTest::mouseClick(button("btu01"), Qt::LeftButton);
        return std::make_tuple(before, after, selectedAfter);
    };

    const auto [before, after, selectedAfter] = listing(true);
    QVERIFY(!before.contains(QStringLiteral(".oculta")));
    QVERIFY(before.contains(QStringLiteral("visivel")));
    QVERIFY(!before.contains(QStringLiteral("arquivo.txt")));
    QVERIFY(after.contains(QStringLiteral(".oculta")));
    // ".oculta" is the only hidden folder made in the home folder, so the list has to grow by
    // exactly one; a larger step would mean that files or duplicates slipped in.
    QCOMPARE(after.size(), before.size() + 1);
    QCOMPARE(selectedAfter, home + QStringLiteral("/visivel")); // the choice survives the rebuild

    // A second opening in the same window, without a tick: it has to list what the first one did
    // before its tick, so the box is not remembered.
    const QStringList nextOpening = std::get<0>(listing(false));
    QCOMPARE(nextOpening, before);
}

// Cancel after choosing another folder: the edit and the window's state stay as they were.
void tst_FormPasta::cancelChangesNothing()
{
    const QString start = pathFromNative(m_home + "/visivel");
    putFolderInEdit(edit("pasta_destino"), start);
    ModalAnswerer runner;
    runner.handle([&](QWidget* w, const Seen&) {
        auto* d = qobject_cast<QDialog*>(w);
        QTreeView* view = tree(d);
        // The current row is the preselected "visivel", so its parent is the home folder; clicking
        // it makes the selection differ from the edit before Cancel.
        clickRow(view, view->currentIndex().parent());
        QTest::mouseClick(pushButton(d, "bt_cancel"), Qt::LeftButton);
    });
    QTest::mouseClick(button("btu02"), Qt::LeftButton);
    QVERIFY(!runner.seen.isEmpty());
    QCOMPARE(folderInEdit(edit("pasta_destino")), start);
    QVERIFY(!m_janela->recheckNext());
}

// The tree follows the file system: a folder made while the picker is open shows when its parent
// is opened again, and one removed goes.
void tst_FormPasta::newFolderShowsWhenExpandedAgain()
{
    const QString home = pathFromNative(m_home);
    putFolderInEdit(edit("pasta_origem"), home + QStringLiteral("/visivel"));
    QStringList first;
    QStringList second;
    ModalAnswerer runner;
    runner.handle([&](QWidget* w, const Seen&) {
        auto* d = qobject_cast<QDialog*>(w);
        QTreeView* view = tree(d);
        const QModelIndex homeRow = childLabelled(view->model(), {}, displayPath(home));
        first = childLabels(view->model(), homeRow);
        makeFolder(m_home + "/nova");
        QVERIFY(::rmdir((m_home + "/b;c").constData()) == 0);
        // Closing and opening the row again is what makes the model list the folder anew. homeRow
        // itself stays usable, since only the rows below it change.
        view->collapse(homeRow);
        view->expand(homeRow);
        second = childLabels(view->model(), homeRow);
        QTest::mouseClick(pushButton(d, "bt_cancel"), Qt::LeftButton);
    });
    QTest::mouseClick(button("btu01"), Qt::LeftButton);
    QVERIFY(!runner.seen.isEmpty());
    // The folders are put back before the checks, because a failing check returns at once and the
    // "semicolon" row of the preselection test needs "b;c".
    makeFolder(m_home + "/b;c");
    QVERIFY(::rmdir((m_home + "/nova").constData()) == 0);
    QVERIFY(!first.contains(QStringLiteral("nova")));
    QVERIFY(first.contains(QStringLiteral("b;c")));
    QVERIFY(second.contains(QStringLiteral("nova")));
    QVERIFY(!second.contains(QStringLiteral("b;c")));
    // One folder came and one went, so the count is unchanged; a different one would point to
    // stale or doubled rows.
    QCOMPARE(second.size(), first.size());
}

CONCORDIX_GUI_TEST_MAIN(tst_FormPasta)

#include "tst_formpasta.moc"
