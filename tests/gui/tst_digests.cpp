// The folder tab's digest files: the source folder's digests saved through the save dialog, the
// destination folder checked against a digest file, and what either leaves in the list and the
// summary. md5sum and concordix-cli are the oracles of the file written.

#include "GuiTestSupport.h"

#include "../core/FileTestSupport.h"

#include "core/MessageTable.h"
#include "core/PathCodec.h"
#include "core/VerifyRun.h"
#include "dialogs/FormPasta.h"
#include "workers/ThreadMD5Digests.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

#include <sys/syscall.h>
#include <unistd.h>

using namespace concordix;
using namespace guitest;
using namespace testsupport;

namespace {

constexpr uid_t kNobody = 65534;

// Credentials belong to each thread and a new thread takes those of the one that starts it: the
// user-interface thread takes nobody's effective id (raw system call: this thread alone) around
// the press that starts the worker, so the run reads as nobody; the rest of the test stays root.
class PressAsNobody
{
public:
    PressAsNobody()
    {
        if (::geteuid() == 0)
            m_active = ::syscall(SYS_setresuid, uid_t(-1), kNobody, uid_t(-1)) == 0 && ::geteuid() == kNobody;
    }
    ~PressAsNobody()
    {
        if (m_active)
            ::syscall(SYS_setresuid, uid_t(-1), uid_t(0), uid_t(-1));
    }

private:
    bool m_active = false;
};

} // namespace

class tst_Digests : public MainWindowTest
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QVERIFY(openMainWindow()); }
    void cleanupTestCase() { closeMainWindow(); }
    void init()
    {
        m_answers->reset();
        control<QCheckBox>("rz_subdiretorios")->setChecked(true);
        control<QCheckBox>("rz_extras")->setChecked(false);
        showFolderPage();
    }
    void cleanup() { waitForDigests(); }

    // Saved from the source, then the destination checked against that file after the changes
    // of the row: each change is a row of its kind, and only an untouched copy is all approved.
    void saveThenCheck_data()
    {
        QTest::addColumn<QByteArrayList>("changes"); // tree lines applied to "d" after the copy
        QTest::addColumn<QByteArrayList>("removed");
        QTest::addColumn<bool>("extras");
        QTest::addColumn<QStringList>("rows");       // "kind relative path", in list order

        QTest::newRow("intact tree: all approved") << QByteArrayList{} << QByteArrayList{} << true << QStringList{};
        QTest::newRow("changed, removed, added, extras on")
            << QByteArrayList{"d:sub/b=changed", "d:new.txt=added"} << QByteArrayList{"c"} << true
            << QStringList{"missing ./c", "differs ./sub/b", "extra new.txt"};
        QTest::newRow("added, extras off: not a row")
            << QByteArrayList{"d:new.txt=added"} << QByteArrayList{} << false << QStringList{};
    }
    void saveThenCheck()
    {
        QFETCH(QByteArrayList, changes);
        QFETCH(QByteArrayList, removed);
        QFETCH(bool, extras);
        QFETCH(QStringList, rows);
        Tree tree;
        const QByteArrayList files{"a=1", "sub/b=2", "c=3", ".hidden/d=4", "e=#70000"};
        QByteArrayList lines;
        for (const QByteArray& f : files)
            lines << "b:" + f;
        QVERIFY(tree.build(lines));
        const QByteArray digestFile = tree.root() + "/tree.md5";
        save(tree.source(), digestFile);
        QCOMPARE(m_answers->seen.last().objectName, QStringLiteral("form_final"));
        QCOMPARE(m_answers->seen.last().labels.value("r_digests1"), QString::number(files.size()));
        QCOMPARE(lista()->rowCount(), 0);

        QVERIFY(buildTree(tree.root(), changes));
        for (const QByteArray& r : removed)
            QCOMPARE(::unlink((tree.destination() + '/' + r).constData()), 0);
        m_answers->reset();
        control<QCheckBox>("rz_extras")->setChecked(extras);
        check(tree.destination(), digestFile);

        QCOMPARE(m_answers->seen.size(), 1);
        const Seen& summary = m_answers->seen.first();
        QCOMPARE(summary.objectName, QStringLiteral("form_final"));
        QCOMPARE(summary.labels.value("r05"), lerid(rows.isEmpty() ? 50 : 49));
        QCOMPARE(summary.labels.value("r04"), QString::number(files.size()));
        QCOMPARE(rowTexts(), rows);
        // No source to copy from: the copy is not offered.
        QVERIFY(!control<QPushButton>("bt_copiar")->isEnabled());
    }

    // The file written is what `concordix-cli md5 -r .` prints inside the folder, byte for byte,
    // and md5sum -c accepts it there; names md5sum escapes are escaped alike.
    void savedFileIsMd5sums_data()
    {
        QTest::addColumn<QByteArrayList>("lines");
        QTest::newRow("plain tree") << QByteArrayList{"s:a=1", "s:x/y/z=2", "s:B=3", "s:empty="};
        QTest::newRow("names md5sum escapes") << QByteArrayList{"s:back\\slash=1", "s:line\nbreak=2", "s:ok=3"};
        QTest::newRow("hidden folder and a link to a file") << QByteArrayList{"s:.h/f=1", "s:l->.h/f"};
    }
    void savedFileIsMd5sums()
    {
        QFETCH(QByteArrayList, lines);
        Tree tree;
        QVERIFY(tree.build(lines));
        const QByteArray digestFile = tree.root() + "/out.md5";
        save(tree.source(), digestFile);
        const Run cli = runWith(CONCORDIX_CLI, {"md5", "-r", "."}, tree.source());
        QCOMPARE(cli.exitCode, 0);
        QCOMPARE(readFile(digestFile), cli.out);
        const Run md5sum = runWith("md5sum", {"-c", "--quiet", digestFile}, tree.source());
        QCOMPARE(md5sum.exitCode, 0);
    }

    // A digest file with a malformed line and a name climbing out of the folder: neither is read,
    // each is a row of its own kind naming the file and the line; the good line still counts.
    void malformedAndClimbingLines()
    {
        Tree tree;
        QVERIFY(tree.build({"d:a=1", "secret=s"}));
        const QByteArray digestFile = tree.root() + "/lines.md5";
        QVERIFY(writeFile(digestFile, "c4ca4238a0b923820dcc509a6f75849b  a\r\n"
                                      "this is not a digest line\r\n"
                                      "03c7c0ace395d80182db07ae2c30f034  ../secret\r\n"));
        check(tree.destination(), digestFile);
        QCOMPARE(lista()->rowCount(), 2);
        for (int i = 0; i < 2; ++i) {
            QCOMPARE(lista()->row(i).kind, RejectKind::Malformed);
            QCOMPARE(lista()->data(lista()->index(i, ListaArquivos::ColumnKind)).toString(), lerid(Msg::KindMalformed));
        }
        QCOMPARE(lista()->row(0).name, QStringLiteral("lines.md5:2"));
        QCOMPARE(lista()->row(1).name, QStringLiteral("lines.md5:3"));
        QVERIFY(lista()->row(1).reason.contains(QStringLiteral("../secret")));
        const Seen& summary = m_answers->seen.last();
        QCOMPARE(summary.labels.value("r04"), QStringLiteral("1"));
        QCOMPARE(summary.labels.value("r06"), QStringLiteral("1"));
        QCOMPARE(summary.labels.value("r_digests1"), QStringLiteral("2"));
        QCOMPARE(summary.labels.value("r05"), lerid(Msg::SomeRejected));
    }

    // As nobody, a source folder that cannot be listed is a row of the unreadable kind and the
    // summary says how many files went into the file; the file holds the others.
    void unlistableFolderAsNobody()
    {
        if (::geteuid() != 0)
            QSKIP("needs root to become nobody");
        Tree tree;
        QVERIFY(tree.build({"s:a=1", "s:closed/b=2", "s:open/c=3"}));
        QVERIFY(applyModes(tree.root(), {".:777", "s:755", "s/a:644", "s/open:755", "s/open/c:644",
                                         "s/closed:311"}));
        const QByteArray digestFile = tree.root() + "/nobody.md5";
        {
            PressAsNobody nobody;
            save(tree.source(), digestFile);
        }
        QCOMPARE(lista()->rowCount(), 1);
        QCOMPARE(lista()->row(0).kind, RejectKind::Unreadable);
        QVERIFY(lista()->row(0).folder);
        QCOMPARE(lista()->row(0).relativePath, QStringLiteral("closed/"));
        const Seen& summary = m_answers->seen.last();
        QCOMPARE(summary.labels.value("r_digests1"), QStringLiteral("2"));
        QCOMPARE(summary.labels.value("r05"), lerid(Msg::SomeDigestsMissing));
        QCOMPARE(readFile(digestFile), md5Line(tree.source(), "a") + md5Line(tree.source(), "open/c"));
    }

    // `concordix FILE.md5`: the folder tab, the folder holding the file as destination, and the
    // check's dialog offering that file.
    void digestFileAsArgument()
    {
        Tree tree;
        QVERIFY(tree.build({"d:a=1"}));
        const QByteArray digestFile = tree.destination() + "/d.md5";
        QVERIFY(writeFile(digestFile, "c4ca4238a0b923820dcc509a6f75849b  a\n"));
        control<QTabWidget>("page_controle")->setCurrentWidget(control<QWidget>("tab01"));
        m_janela->openPaths({pathFromNative(digestFile)});
        QCOMPARE(control<QTabWidget>("page_controle")->currentWidget(), control<QWidget>("tab02"));
        QCOMPARE(folderInEdit(control<QLineEdit>("pasta_destino")), pathFromNative(tree.destination() + '/'));
        QCOMPARE(m_janela->digestFileOffered(), pathFromNative(digestFile));
        QVERIFY(!ThreadMD5Digests::runUnderWay());

        // With a folder: that folder is checked at once (the file lies elsewhere, so no extra).
        Tree other;
        QVERIFY(other.build({"d:a=2"}));
        control<QCheckBox>("rz_extras")->setChecked(true);
        m_janela->openPaths({pathFromNative(digestFile), pathFromNative(other.destination())});
        waitForDigests();
        QCOMPARE(rowTexts(), QStringList{"differs a"});
    }

    // With CONCORDIX_SCREENSHOTS set: the folder page with its digest buttons and the summary of
    // a check, in each language we ship, saved there for a person to look at.
    void screenshots_data()
    {
        QTest::addColumn<QString>("language");
        QTest::newRow("portugues") << QStringLiteral("portugues");
        QTest::newRow("english") << QStringLiteral("english");
        QTest::newRow("espanol") << QStringLiteral("espanol");
    }
    void screenshots()
    {
        QFETCH(QString, language);
        const QString dir = QString::fromLocal8Bit(qgetenv("CONCORDIX_SCREENSHOTS"));
        if (dir.isEmpty())
            QSKIP("CONCORDIX_SCREENSHOTS names no folder");
        const QString file = QStringLiteral(CONCORDIX_SOURCE_DIR "/Idiomas/") + language + QStringLiteral(".ini");
        m_janela->applyLanguage(MessageTable::load(file), QLocale::c());
        Tree tree;
        QVERIFY(tree.build({"d:a=2", "d:new=3"}));
        const QByteArray digestFile = tree.root() + "/shot.md5";
        QVERIFY(writeFile(digestFile, "c4ca4238a0b923820dcc509a6f75849b  a\nnot a digest line\n"
                                      "c4ca4238a0b923820dcc509a6f75849b  gone\n"));
        control<QCheckBox>("rz_extras")->setChecked(true);
        putFolderInEdit(control<QLineEdit>("pasta_origem"), pathFromNative(tree.source()));
        putFolderInEdit(control<QLineEdit>("pasta_destino"), pathFromNative(tree.destination()));
        QVERIFY(m_janela->grab().save(dir + QStringLiteral("/digests_page_") + language + QStringLiteral(".png")));
        m_answers->handle([this, dir, language, digestFile](QWidget* w, const Seen& s) {
            if (s.objectName == QLatin1String("dialogo_conferir_digests")) {
                auto* name = w->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
                name->setText(pathFromNative(digestFile));
                QMetaObject::invokeMethod(w, "accept", Qt::DirectConnection);
            } else if (s.objectName == QLatin1String("form_final")) {
                w->grab().save(dir + QStringLiteral("/digests_summary_") + language + QStringLiteral(".png"));
            }
        });
        QTest::mouseClick(control<QPushButton>("bt_conferir_digests"), Qt::LeftButton);
        waitForDigests();
        QVERIFY(m_janela->grab().save(dir + QStringLiteral("/digests_rows_") + language + QStringLiteral(".png")));
    }

private:
    static QByteArray md5Line(const QByteArray& folder, const QByteArray& name)
    {
        return md5sumOf(folder + '/' + name) + "  ./" + name + '\n';
    }

    QStringList rowTexts() const
    {
        QStringList out;
        for (int i = 0; i < lista()->rowCount(); ++i) {
            const ListaRow& row = lista()->row(i);
            out << QString::fromLatin1(rejectKindWord(row.kind)) + QLatin1Char(' ') + row.relativePath;
        }
        return out;
    }

    void waitForDigests()
    {
        QTRY_VERIFY_WITH_TIMEOUT(!ThreadMD5Digests::runUnderWay(), kRunTimeoutMs);
        WAIT_FOR_IDLE();
    }

    // The file dialog named `dialogName` gets `path` and is accepted; other windows get their
    // ordinary answers.
    void answerFileDialog(const QString& dialogName, const QByteArray& path)
    {
        m_answers->handle([dialogName, path](QWidget* w, const Seen& s) {
            if (s.objectName != dialogName)
                return;
            auto* dialog = qobject_cast<QFileDialog*>(w);
            QVERIFY(dialog);
            // Typed into its name field, as a user does: the file the dialog offered is replaced.
            auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            QVERIFY(name);
            name->setText(pathFromNative(path));
            QMetaObject::invokeMethod(dialog, "accept", Qt::DirectConnection);
        });
    }

    void save(const QByteArray& folder, const QByteArray& digestFile)
    {
        putFolderInEdit(control<QLineEdit>("pasta_origem"), pathFromNative(folder));
        answerFileDialog(QStringLiteral("dialogo_salvar_digests"), digestFile);
        QTest::mouseClick(control<QPushButton>("bt_salvar_digests"), Qt::LeftButton);
        waitForDigests();
        QVERIFY(!m_answers->seen.isEmpty());
    }

    void check(const QByteArray& folder, const QByteArray& digestFile)
    {
        putFolderInEdit(control<QLineEdit>("pasta_destino"), pathFromNative(folder));
        answerFileDialog(QStringLiteral("dialogo_conferir_digests"), digestFile);
        QTest::mouseClick(control<QPushButton>("bt_conferir_digests"), Qt::LeftButton);
        waitForDigests();
        // The file dialog is seen first; what follows is the run's.
        QVERIFY(!m_answers->seen.isEmpty());
        m_answers->seen.removeFirst();
    }
};

CONCORDIX_GUI_TEST_MAIN(tst_Digests)
#include "tst_digests.moc"
