// The open-file dialog on its own: what its tree lists, how a typed path is taken, and that an
// opening sees files made since the one before.

#include "core/MessageTable.h"
#include "core/PathCodec.h"
#include "dialogs/FormAbrir.h"
#include "dialogs/FormPasta.h"

#include "GuiTestSupport.h"
#include "../core/FileTestSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace concordix;
using namespace guitest;
using testsupport::buildTree;

namespace {

// QTemporaryDir removes through QDir, which skips names that are not UTF-8: remove on bytes.
void removeTree(const QByteArray& path)
{
    ::nftw(
        path.constData(),
        [](const char* p, const struct stat*, int, FTW*) { return ::remove(p); }, 16,
        FTW_DEPTH | FTW_PHYS);
}

} // namespace

// Each data row gets a new temporary folder and a new dialog, since QtTest calls init() and
// cleanup() around each row and not once per test. A test builds its files below root(), opens the
// dialog with selectFile(), and then reads the tree through the model or through controls found by
// object name. Nothing carries over from row to row except process-wide state, which the tests
// that change it put back with scope guards.
class tst_FormAbrir : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void listing_data();
    void listing();
    void typedPath_data();
    void typedPath();
    void newFileSeenAtNextOpening();
    void doubleClickOnFileChooses();
    void textsOfTheLanguage_data();
    void textsOfTheLanguage();
    void opening_data();
    void opening();

private:
    // The folder as native bytes, for the calls that work on file names as bytes; the dialog is
    // given m_dir->path(), the same folder as a QString.
    QByteArray root() const { return QFile::encodeName(m_dir->path()); }
    // The labels of `folder`'s rows, as the tree shows them.
    QStringList labelsUnder(const QString& folder);
    // The pointer belongs to the dialog of the current row and dies with it in cleanup(), so a
    // test must not keep one beyond its own run.
    template <typename T> T* control(const char* name)
    {
        return guitest::control<T>(m_dialog.get(), name);
    }

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<FormAbrir> m_dialog;
};

// QVERIFY returns from init() when the folder could not be made, so the dialog is then never
// created.
void tst_FormAbrir::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_dialog = std::make_unique<FormAbrir>();
    m_dialog->setNameFilter(QStringLiteral("All (*)"));
}

// The order matters: the dialog goes while its folder still exists, and root() reads m_dir, so
// m_dir can only be reset after the bytes-based removal. By then QTemporaryDir has nothing left
// that it would have to skip.
void tst_FormAbrir::cleanup()
{
    m_dialog.reset();
    removeTree(root());
    m_dir.reset();
}

// Reads the model and not the painted tree, so rows scrolled out of view count too. Folders get a
// trailing "/", which lets one string list check both the order and the kind of each row.
QStringList tst_FormAbrir::labelsUnder(const QString& folder)
{
    FolderTreeModel* model = m_dialog->model();
    const QModelIndex parent = model->indexOf(folder);
    // A marker instead of an empty list: a folder missing from the tree then cannot pass for an
    // empty folder, and the failure message says what happened.
    if (!parent.isValid())
        return {QStringLiteral("<not in tree>")};
    // The model loads a folder's rows on demand, so one that was never opened would report no rows
    // without this fetch.
    if (model->canFetchMore(parent))
        model->fetchMore(parent);
    QStringList labels;
    for (int row = 0; row < model->rowCount(parent); ++row) {
        const QModelIndex index = model->index(row, 0, parent);
        labels << index.data().toString() + (model->isFolderRow(index) ? "/" : "");
    }
    return labels;
}

// In the entries a trailing "/" makes a folder, "a->b" a link and "|fifo" a FIFO; a plain name is
// a file. The labels use the "/" of labelsUnder().
void tst_FormAbrir::listing_data()
{
    QTest::addColumn<QByteArrayList>("entries");
    QTest::addColumn<bool>("hidden");
    QTest::addColumn<QStringList>("labels");

    // The entries are given out of order on purpose of the check: sorting by character code would
    // put "C/" before "a/", while ignoring case gives a, C, z and then A.txt, b.txt.
    QTest::newRow("folders first, then files, case ignored")
        << QByteArrayList{"b.txt", "A.txt", "z/", "C/", "a/"} << false
        << QStringList{"a/", "C/", "z/", "A.txt", "b.txt"};
    QTest::newRow("hidden entries only when ticked")
        << QByteArrayList{".h/", ".f", "f", "g/"} << false << QStringList{"g/", "f"};
    QTest::newRow("hidden entries ticked")
        << QByteArrayList{".h/", ".f", "f", "g/"} << true << QStringList{".h/", "g/", ".f", "f"};
    // The byte e9 followed by "." is not a valid UTF-8 sequence, so it shows as U+FFFD; the row
    // must still be there, not dropped.
    QTest::newRow("a name that is not UTF-8 shows readably")
        << QByteArrayList{"caf\xe9.bin"} << false << QStringList{"caf\uFFFD.bin"};
    // The kind comes from the link's target: "ld" sorts among the folders after "d", while "dead",
    // whose target does not exist, sorts among the files before "f".
    QTest::newRow("links: to a folder a folder, to a file or nowhere a file")
        << QByteArrayList{"d/", "f", "ld->d", "lf->f", "dead->nowhere"} << false
        << QStringList{"d/", "ld/", "dead", "f", "lf"};
    QTest::newRow("a FIFO is listed as a file (its digest refuses it)")
        << QByteArrayList{"fifo|fifo"} << false << QStringList{"fifo"};
}

// The entries exist before selectFile() opens the dialog on the folder, so the listing is a first
// reading and does not depend on a refresh.
void tst_FormAbrir::listing()
{
    QFETCH(QByteArrayList, entries);
    QFETCH(bool, hidden);
    QFETCH(QStringList, labels);
    QVERIFY(buildTree(root(), entries));

    // A new dialog starts with the box unticked, so one click turns hidden entries on; the rows
    // with hidden = false rely on that start state.
    if (hidden)
        control<QCheckBox>("rz_ocultos")->click();
    m_dialog->selectFile(QString());
    QCOMPARE(labelsUnder(m_dir->path()), labels);
}

void tst_FormAbrir::typedPath_data()
{
    QTest::addColumn<QString>("selected"); // relative to the temporary folder; empty: none
    QTest::addColumn<QString>("typed");    // "~/" stands for the temporary folder
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("result");   // the chosen file, or the row selected afterwards
    QTest::addColumn<bool>("hiddenTicked");

    QTest::newRow("absolute file") << "" << "~/sub/x.txt" << true << "~/sub/x.txt" << false;
    // The selected file's folder is the base: with sub/x.txt selected, "y.txt" becomes
    // ~/sub/y.txt.
    QTest::newRow("name alone, beside the selected file")
        << "sub/x.txt" << "y.txt" << true << "~/sub/y.txt" << false;
    // When the selected row is itself a folder, that folder is the base and not its parent: "sub"
    // and "x.txt" give ~/sub/x.txt.
    QTest::newRow("name alone, inside the selected folder")
        << "sub" << "x.txt" << true << "~/sub/x.txt" << false;
    QTest::newRow("dot-dot taken out") << "" << "~/sub/../sub/x.txt" << true << "~/sub/x.txt"
                                       << false;
    QTest::newRow("a missing file is still the choice (its digest reports it)")
        << "" << "~/nothing.txt" << true << "~/nothing.txt" << false;
    QTest::newRow("a folder opens in the tree") << "" << "~/sub" << false << "~/sub" << false;
    // The folder's row is not in the tree while hidden entries are off, so the dialog has to tick
    // the box before it can select the row.
    QTest::newRow("a hidden folder ticks the box to show it")
        << "" << "~/.secret" << false << "~/.secret" << true;
}

void tst_FormAbrir::typedPath()
{
    QFETCH(QString, selected);
    QFETCH(QString, typed);
    QFETCH(bool, accepted);
    QFETCH(QString, result);
    QFETCH(bool, hiddenTicked);
    QVERIFY(buildTree(root(), {"sub/", "sub/x.txt", "sub/y.txt", ".secret/"}));
    const QString base = m_dir->path();
    // Both strings become absolute here; "y.txt" and "x.txt" hold no "~" and stay relative, which
    // is what their rows test.
    typed.replace(QLatin1String("~"), base);
    result.replace(QLatin1String("~"), base);

    m_dialog->show();
    // Key events need a window that is really on screen, so the typing waits for it.
    QVERIFY(QTest::qWaitForWindowExposed(m_dialog.get()));
    m_dialog->selectFile(selected.isEmpty() ? QString() : base + '/' + selected);
    auto* edit = control<QLineEdit>("fileNameEdit");
    edit->setText(typed);
    // Any text enables OK, also the path of a missing file; whether it names a file or a folder is
    // decided only on Return.
    QVERIFY(control<QPushButton>("btok")->isEnabled());
    QTest::keyClick(edit, Qt::Key_Return);

    // A dialog that was never accepted keeps the result Rejected, so this also covers the folder
    // rows, where Return leaves the dialog open.
    QCOMPARE(m_dialog->result() == QDialog::Accepted, accepted);
    if (accepted) {
        QCOMPARE(m_dialog->selectedFile(), result);
    } else {
        QVERIFY(m_dialog->selectedFile().isEmpty());
        auto* tree = control<QTreeView>("lista_arquivos");
        // For a folder the typed path turns into the current row, expanded, and the name box holds
        // that row's full path.
        QCOMPARE(m_dialog->model()->pathOf(tree->currentIndex()), result);
        QVERIFY(tree->isExpanded(tree->currentIndex()));
        QCOMPARE(edit->text(), result);
    }
    QCOMPARE(control<QCheckBox>("rz_ocultos")->isChecked(), hiddenTicked);
}

void tst_FormAbrir::newFileSeenAtNextOpening()
{
    QVERIFY(buildTree(root(), {"sub/", "sub/a.txt"}));
    const QString a = m_dir->path() + "/sub/a.txt";
    // This opening lists "sub" while it holds only a.txt, so the model now has rows that the next
    // steps make out of date.
    m_dialog->selectFile(a);
    auto* tree = control<QTreeView>("lista_arquivos");
    QCOMPARE(m_dialog->model()->pathOf(tree->currentIndex()), a);

    // Made after the folder was listed; the next opening selects it, and a.txt gone is gone.
    QVERIFY(buildTree(root(), {"sub/b.txt"}));
    QCOMPARE(::unlink(QFile::encodeName(a).constData()), 0);
    const QString b = m_dir->path() + "/sub/b.txt";
    // Same dialog, second opening: rows kept from the first one would lack b.txt and still show
    // a.txt, so selectFile() has to read the folder again.
    m_dialog->selectFile(b);
    QCOMPARE(m_dialog->model()->pathOf(tree->currentIndex()), b);
    QCOMPARE(control<QLineEdit>("fileNameEdit")->text(), b);
    QCOMPARE(labelsUnder(m_dir->path() + "/sub"), QStringList{"b.txt"});
}

void tst_FormAbrir::doubleClickOnFileChooses()
{
    QVERIFY(buildTree(root(), {"sub/", "f.txt"}));
    m_dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_dialog.get()));
    auto* tree = control<QTreeView>("lista_arquivos");
    FolderTreeModel* model = m_dialog->model();

    // A folder opens and stays open; the dialog stays.
    QModelIndex sub = model->indexOf(m_dir->path() + "/sub");
    // visualRect() is in viewport coordinates and depends on the scroll position, so the row is
    // scrolled into view before its rectangle is taken.
    tree->scrollTo(sub);
    QRect rect = tree->visualRect(sub);
    QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, rect.center());
    QVERIFY(m_dialog->isVisible());
    QVERIFY(m_dialog->selectedFile().isEmpty());

    // The rectangle is taken anew for the file, because opening "sub" may have moved the rows
    // below it.
    const QModelIndex file = model->indexOf(m_dir->path() + "/f.txt");
    tree->scrollTo(file);
    rect = tree->visualRect(file);
    // An item view accepts a double click only on the row that was pressed last, so a plain click
    // on the file comes first.
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, rect.center());
    QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, rect.center());
    QTRY_VERIFY(!m_dialog->isVisible());
    QCOMPARE(m_dialog->result(), int(QDialog::Accepted));
    QCOMPARE(m_dialog->selectedFile(), m_dir->path() + "/f.txt");
}

// The last row has no file name, which publishes no table at all; the texts built into the dialog
// then have to show, and they equal the Portuguese ones.
void tst_FormAbrir::textsOfTheLanguage_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("hidden");
    QTest::newRow("pt") << "portugues.ini" << "Abrir" << "Mostrar Arquivos e Pastas Ocultos";
    QTest::newRow("en") << "english.ini" << "Open" << "Show Hidden Files and Folders";
    QTest::newRow("es") << "espanol.ini" << "Abrir" << "Mostrar Archivos y Carpetas Ocultos";
    QTest::newRow("no language file: the design texts")
        << "" << "Abrir" << "Mostrar Arquivos e Pastas Ocultos";
}

// The title and the hidden-entries box follow the language of each opening, and the box, which
// shows hidden files as well as folders, says so without being cut off.
void tst_FormAbrir::textsOfTheLanguage()
{
    QFETCH(QString, file);
    QFETCH(QString, title);
    QFETCH(QString, hidden);
    MessageTable::publish(file.isEmpty() ? nullptr
                                         : MessageTable::load(QStringLiteral(CONCORDIX_SOURCE_DIR
                                                                             "/Idiomas/") + file));
    // The published table is shared by the whole process, so the guard takes it away again even
    // when a failed check returns early; later tests then run without it.
    const auto restore = qScopeGuard([] { MessageTable::publish(nullptr); });
    // Repeated here because the call in init() came before the language table was published.
    m_dialog->setNameFilter(QStringLiteral("All (*)"));
    m_dialog->selectFile(QString());
    m_dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_dialog.get()));
    QCOMPARE(m_dialog->windowTitle(), title);
    auto* box = control<QCheckBox>("rz_ocultos");
    QCOMPARE(box->text(), hidden);
    // A size hint wider than the box would mean a caption that is cut off. The widths are final
    // only once the window is shown.
    QVERIFY2(box->sizeHint().width() <= box->width(), qPrintable(box->text()));

    // The folder picker shows the same message in its narrower box.
    FormPasta picker;
    // The picker takes its texts from the table published above only when told to, so this comes
    // before show().
    picker.applyTexts();
    picker.show();
    QVERIFY(QTest::qWaitForWindowExposed(&picker));
    auto* pickerBox = guitest::control<QCheckBox>(&picker, "rz_pasta");
    QCOMPARE(pickerBox->text(), hidden);
    QVERIFY2(pickerBox->sizeHint().width() <= pickerBox->width(), qPrintable(pickerBox->text()));
}

// "current" is the row selected in the tree and "nameBox" the path in the edit. They differ only
// in the row where the last file is gone: the tree falls back to "sub" while the edit still says
// sub/x.txt.
void tst_FormAbrir::opening_data()
{
    // Paths relative to the home folder (a temporary one here); "." is the home folder itself.
    QTest::addColumn<QString>("chosenBefore"); // typed in a first opening; empty: none
    QTest::addColumn<QString>("removed");      // removed between the two openings
    QTest::addColumn<QString>("given");        // what the window hands the next opening
    QTest::addColumn<QString>("folder");       // opened, its files listed
    QTest::addColumn<QString>("current");
    QTest::addColumn<QString>("nameBox");

    QTest::newRow("first opening: the home folder") << "" << "" << "" << "." << "." << ".";
    QTest::newRow("the folder of the last file") << "sub/x.txt" << "" << "" << "sub" << "sub"
                                                 << "sub";
    QTest::newRow("the last file, selected in its folder")
        << "sub/x.txt" << "" << "sub/x.txt" << "sub" << "sub/x.txt" << "sub/x.txt";
    QTest::newRow("the last file gone: its folder, the path kept in the name box")
        << "sub/x.txt" << "sub/x.txt" << "sub/x.txt" << "sub" << "sub" << "sub/x.txt";
    // With sub/deep removed the nearest folder that still exists is taken, here "sub".
    QTest::newRow("the last folder gone: the folder above it")
        << "sub/deep/z.txt" << "sub/deep" << "" << "sub" << "sub" << "sub";
}

// The opening as the main window makes it (texts, selectFile, exec): the folder used last is
// open with its files in view, and what the user types goes to the name box.
void tst_FormAbrir::opening()
{
    QFETCH(QString, chosenBefore);
    QFETCH(QString, removed);
    QFETCH(QString, given);
    QFETCH(QString, folder);
    QFETCH(QString, current);
    QFETCH(QString, nameBox);
    QVERIFY(buildTree(root(), {"sub/", "sub/x.txt", "sub/y.txt", "sub/deep/", "sub/deep/z.txt",
                               "a.txt", "b.txt", "c/"}));
    const QByteArray oldHome = qgetenv("HOME");
    // The dialog was already constructed in init(), so the home folder has to be looked up at the
    // opening and not in its constructor.
    qputenv("HOME", root());
    const auto restoreHome = qScopeGuard([&] { qputenv("HOME", oldHome); });
    const QString home = m_dir->path();
    // "." maps to the home path itself, because home + "/." would not equal the path the model
    // reports.
    auto full = [&](const QString& relative) {
        return relative == QLatin1String(".") ? home : home + QLatin1Char('/') + relative;
    };
    auto* tree = control<QTreeView>("lista_arquivos");
    auto* edit = control<QLineEdit>("fileNameEdit");

    if (!chosenBefore.isEmpty()) {
        // The answerer lives only in this block, so it is gone before the inspector takes over the
        // second opening.
        ModalAnswerer typist;
        typist.handle([&](QWidget*, const Seen&) {
            // The keys go to whatever widget has the focus, not to the edit by name, so a wrong
            // focus makes this opening fail.
            QTest::keyClicks(QApplication::focusWidget(), full(chosenBefore));
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        });
        m_dialog->selectFile(QString());
        QCOMPARE(m_dialog->exec(), int(QDialog::Accepted));
        QCOMPARE(m_dialog->selectedFile(), full(chosenBefore));
    }
    if (!removed.isEmpty())
        removeTree(QFile::encodeName(full(removed)));

    // The handler only records and the checks follow after exec(): QCOMPARE returns from the
    // function it stands in, and inside the lambda that would skip the reject() that ends the
    // dialog.
    QString seenCurrent;
    QString seenName;
    bool expanded = false;
    bool focusInNameBox = false;
    bool textSelected = false;
    QStringList filesInView;
    ModalAnswerer inspector;
    inspector.handle([&](QWidget* w, const Seen&) {
        FolderTreeModel* model = m_dialog->model();
        seenCurrent = model->pathOf(tree->currentIndex());
        seenName = edit->text();
        focusInNameBox = QApplication::focusWidget() == edit && edit->hasFocus();
        // With the whole text selected, the first typed character replaces it, so a user can type
        // a new path without clearing the old one.
        textSelected = !edit->text().isEmpty() && edit->selectedText() == edit->text();
        QModelIndex open;
        // Climbs from the current row to the expected folder: from sub/x.txt it finds "sub" one
        // step up, and from "sub" it stops at once. If it is not found, "open" stays invalid, no
        // files are collected and the checks below fail.
        for (QModelIndex i = tree->currentIndex(); i.isValid(); i = i.parent()) {
            if (model->pathOf(i) == full(folder)) {
                open = i;
                break;
            }
        }
        expanded = open.isValid() && tree->isExpanded(open);
        for (int row = 0; open.isValid() && row < model->rowCount(open); ++row) {
            const QModelIndex i = model->index(row, 0, open);
            // contains() asks for the whole row rectangle, so a row cut by the edge of the
            // viewport does not count as in view.
            if (!model->isFolderRow(i) && tree->viewport()->rect().contains(tree->visualRect(i)))
                filesInView << i.data().toString();
        }
        saveShot(w, QStringLiteral("abrir"));
        static_cast<QDialog*>(w)->reject();
    });
    m_dialog->setNameFilter(QStringLiteral("All (*)"));
    m_dialog->selectFile(given.isEmpty() ? QString() : full(given));
    QCOMPARE(m_dialog->exec(), int(QDialog::Rejected));

    QCOMPARE(seenCurrent, full(current));
    QCOMPARE(seenName, full(nameBox));
    QVERIFY(expanded);
    QVERIFY(focusInNameBox);
    QVERIFY(textSelected);
    // Every file of the open folder is in view (the fixture's folders hold few).
    QStringList files = labelsUnder(full(folder)).filter(QRegularExpression(QStringLiteral("[^/]$")));
    QCOMPARE(filesInView, files);
    // Without this, two empty lists would compare equal and the view check would prove nothing.
    QVERIFY(!files.isEmpty());
}

// The class with Q_OBJECT is defined in this .cpp and not in a header, so its moc code has to be
// included after it.
CONCORDIX_GUI_TEST_MAIN(tst_FormAbrir)
#include "tst_formabrir.moc"
