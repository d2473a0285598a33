// Paths handed to the window from outside: the program's arguments (as a terminal or a file
// manager's "Open with" passes them) and folders dropped on the folder tab's edits.

#include "tst_janela_harness.h"

#include "../core/FileTestSupport.h"

#include "core/Digest.h"
#include "core/MessageTable.h"
#include "core/PathCodec.h"
#include "dialogs/FormPasta.h"

#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QTabWidget>

#include <optional>

using namespace concordix;
using namespace harness;
using namespace guitest;

// Checks how paths reach the program at three levels: the plain conversion of argument bytes to
// paths, the main window given files and folders from a scratch tree, and the built program run as
// a child process. The scratch tree is made once for the class, while init() and cleanup() open
// and close a window around each test function and each of its data rows. Boxes that appear are
// collected in m_answers, which the tests compare with the expected message texts once the window
// has settled.
class tst_Argumentos : public MainWindowTest
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // Checked first because the names below are all built on this path.
        QVERIFY(m_dir.isValid());
        const QByteArray root = m_dir.path();
        // The third name holds Latin-1 bytes that are not valid UTF-8, so the folders are made
        // with mkdir on raw bytes. When adding names, mind that a hex escape swallows following
        // hex digits: "\xe9j" ends at the j, but "\xe9a" would not be two characters.
        for (const QByteArray& folder : {QByteArray("/s"), QByteArray("/d"), QByteArray("/d\xe9j\xe0")})
            QVERIFY(::mkdir((root + folder).constData(), 0755) == 0);
        QVERIFY(writeNativeFile(root + "/a.txt", "alpha\n"));
        QVERIFY(writeNativeFile(root + "/b\xff.txt", "beta\n"));
        // Same bytes as a.txt under another name, so two files can be equal without being one
        // file.
        QVERIFY(writeNativeFile(root + "/a2.txt", "alpha\n"));
    }
    void init() { QVERIFY(openMainWindow()); }
    void cleanup()
    {
        // QtTest calls cleanup() after a failed test too, so work may still be running here; the
        // wait comes before the window goes away.
        WAIT_FOR_IDLE();
        closeMainWindow();
    }

    void pathsFromArguments_data()
    {
        QTest::addColumn<QList<QByteArray>>("arguments");
        QTest::addColumn<QByteArray>("cwd");
        QTest::addColumn<QStringList>("paths");
        QTest::newRow("absolute, kept as given")
            << QList<QByteArray>{"/x/a", "/y/../b"} << QByteArray("/w") << QStringList{"/x/a", "/y/../b"};
        // "." becomes the folder itself and "./b" loses its prefix, but ".." stays: if /w were a
        // symbolic link, /w/../c and /c could be different files.
        QTest::newRow("relative, against the current folder")
            << QList<QByteArray>{"a", "./b", ".", "../c"} << QByteArray("/w")
            << QStringList{"/w/a", "/w/b", "/w", "/w/../c"};
        // The first "--" is consumed, the second is already an ordinary name and gives /w/--, the
        // empty argument vanishes, and "-x" is a path because it follows the marker.
        QTest::newRow("-- ends the options once; empty arguments left out")
            << QList<QByteArray>{"--", "--", "", "-x"} << QByteArray("/w") << QStringList{"/w/--", "/w/-x"};
        QTest::newRow("no current folder: relative stays relative")
            << QList<QByteArray>{"a"} << QByteArray() << QStringList{"a"};
        // The expected path is decoded from the joined bytes, so the row does not depend on how a
        // QString carries invalid ones.
        QTest::newRow("bytes that are not UTF-8")
            << QList<QByteArray>{"caf\xe9"} << QByteArray("/w\xff")
            << QStringList{pathFromNative("/w\xff/caf\xe9")};
    }
    void pathsFromArguments()
    {
        QFETCH(QList<QByteArray>, arguments);
        QFETCH(QByteArray, cwd);
        QFETCH(QStringList, paths);
        // The namespace is needed: inside the class the bare name finds this test slot, not the
        // function under test.
        QCOMPARE(concordix::pathsFromArguments(arguments, cwd), paths);
    }

    // Two files: the single-file page, both edits filled, both sides digested and the verdict
    // given as for files chosen by hand. Two folders: the folder page, the edits filled and no
    // run started. One path: the source only.
    void openPaths_data()
    {
        QTest::addColumn<QByteArrayList>("names");
        QTest::addColumn<QString>("page");
        QTest::addColumn<std::optional<Msg>>("verdict"); // the one box expected, if any
        // A streamed value must have exactly the column's type, so the empty case needs a typed
        // variable; std::nullopt would not match.
        const std::optional<Msg> none;
        QTest::newRow("two differing files")
            << QByteArrayList{"a.txt", "b\xff.txt"} << "tab01" << std::optional(Msg::FilesDiffer);
        QTest::newRow("two equal files")
            << QByteArrayList{"a.txt", "a2.txt"} << "tab01" << std::optional(Msg::FilesEqual);
        QTest::newRow("one file twice")
            << QByteArrayList{"a.txt", "a.txt"} << "tab01" << std::optional(Msg::SameFileBothSides);
        QTest::newRow("one file") << QByteArrayList{"a.txt"} << "tab01" << none;
        QTest::newRow("two folders") << QByteArrayList{"s", "d\xe9j\xe0"} << "tab02" << none;
        QTest::newRow("one folder") << QByteArrayList{"s"} << "tab02" << none;
    }
    void openPaths()
    {
        QFETCH(QByteArrayList, names);
        QFETCH(QString, page);
        QFETCH(std::optional<Msg>, verdict);
        QStringList paths;
        for (const QByteArray& n : names)
            paths.append(pathFromNative(m_dir.path(n)));
        // Starts on the page that is not expected, so the page check below passes only if
        // openPaths() switched the tab.
        control<QTabWidget>("page_controle")->setCurrentIndex(page == "tab01" ? 1 : 0);
        m_janela->openPaths(paths);
        WAIT_FOR_IDLE();
        const QStringList expected = verdict ? QStringList{lerid(*verdict)} : QStringList{};
        // The pattern "." keeps texts of at least one character, so boxes without text are left
        // out of the comparison. With no verdict expected, a box that has text fails the row.
        QCOMPARE(m_answers->texts().filter(QRegularExpression(".")), expected);
        if (verdict) {
            QCOMPARE(m_answers->seen.first().icon,
                     verdict == Msg::FilesDiffer  ? QMessageBox::Critical
                     : verdict == Msg::FilesEqual ? QMessageBox::Information
                                                  : QMessageBox::Warning);
            QCOMPARE(m_answers->seen.first().parent, m_janela.get());
        }
        QCOMPARE(control<QTabWidget>("page_controle")->currentWidget()->objectName(), page);
        if (page == "tab02") {
            QVERIFY(!ThreadMD5Multiplo::runUnderWay());
            QCOMPARE(folderInEdit(control<QLineEdit>("pasta_origem")), paths[0]);
            // value(1) is an empty string when one path was given, so the destination edit must
            // then be empty.
            QCOMPARE(folderInEdit(control<QLineEdit>("pasta_destino")), paths.value(1));
            QCOMPARE(lista()->rowCount(), 0);
            return;
        }
        const char* labels[] = {"md5_origem", "md5_destino"};
        const char* edits[] = {"arq_origem", "arq_destino"};
        // Side 0 is the source and side 1 the destination, in both arrays and in paths.
        for (int side = 0; side < 2; ++side) {
            QCOMPARE(control<QLineEdit>(edits[side])->text(), displayPath(paths.value(side)));
            if (verdict == Msg::SameFileBothSides)
                continue; // refused before any digest
            const QString text = control<QLabel>(labels[side])->text();
            if (side < paths.size()) {
                // The digest is worked out again from the file, so no fixed hash has to be kept in
                // step with the fixture contents.
                const Expected<QString> digest = md5_arquivo(paths[side]);
                QVERIFY(digest.ok());
                QVERIFY2(text.endsWith(digest.value().toUpper()), qPrintable(text));
            } else {
                // The label may hold other text; what must be absent is a run of 32 upper-case hex
                // digits, the length of an MD5 digest.
                QVERIFY2(!text.contains(QRegularExpression("[0-9A-F]{32}")), qPrintable(text));
            }
        }
    }

    // More than two paths, or a file with a folder: Msg::OpenOneOrTwo over the window, nothing filled.
    void openPathsRefused_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::newRow("three files") << QStringList{"a.txt", "a.txt", "a.txt"};
        QTest::newRow("file and folder") << QStringList{"a.txt", "s"};
        // Both orders of the mixed pair are tried, since a check that looked at the first path
        // alone would treat them differently.
        QTest::newRow("folder and file") << QStringList{"s", "a.txt"};
    }
    void openPathsRefused()
    {
        QFETCH(QStringList, names);
        QStringList paths;
        for (const QString& n : names)
            paths.append(pathFromNative(m_dir.path(n.toUtf8())));
        m_janela->openPaths(paths);
        QTRY_COMPARE(m_answers->seen.size(), 1);
        QCOMPARE(m_answers->seen.first().text, lerid(Msg::OpenOneOrTwo));
        QCOMPARE(m_answers->seen.first().icon, QMessageBox::Warning);
        // Waiting before the edits are read gives a late fill time to show up.
        WAIT_FOR_IDLE();
        QVERIFY(control<QLineEdit>("arq_origem")->text().isEmpty());
        QVERIFY(control<QLineEdit>("pasta_origem")->text().isEmpty());
        QVERIFY(control<QLineEdit>("pasta_destino")->text().isEmpty());
    }

    // A folder dropped on a folder edit fills it, by its bytes; a file, or two folders, is told
    // with Msg::DropOneFolder and leaves the edit as it was.
    void folderDrop_data()
    {
        QTest::addColumn<QString>("edit");
        QTest::addColumn<QList<QByteArray>>("names");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("source, a folder") << "pasta_origem" << QList<QByteArray>{"s"} << true;
        QTest::newRow("destination, not UTF-8")
            << "pasta_destino" << QList<QByteArray>{"d\xe9j\xe0"} << true;
        QTest::newRow("a file") << "pasta_origem" << QList<QByteArray>{"a.txt"} << false;
        QTest::newRow("two folders") << "pasta_destino" << QList<QByteArray>{"s", "d"} << false;
    }
    void folderDrop()
    {
        QFETCH(QString, edit);
        QFETCH(QList<QByteArray>, names);
        QFETCH(bool, accepted);
        showFolderPage();
        auto* target = control<QLineEdit>(qPrintable(edit));
        // A marker value: an accepted drop must replace it, a refused one must leave it standing.
        putFolderInEdit(target, QStringLiteral("/before"));
        // Built as text/uri-list, one URI to a line, each ended by CR LF.
        QByteArray uriList;
        for (const QByteArray& n : names)
            uriList += fileUri(m_dir.path(n)) + "\r\n";
        // Must succeed for the refused rows as well: the refusal comes as a message box, not as a
        // rejected drop.
        QVERIFY(dropUriList(target, uriList));
        if (accepted) {
            // The drop is handled once the drag has finished.
            QTRY_COMPARE(folderInEdit(target), pathFromNative(m_dir.path(names.first())));
            QVERIFY(m_answers->seen.isEmpty());
        } else {
            QTRY_COMPARE(m_answers->seen.size(), 1);
            QCOMPARE(m_answers->seen.first().text, lerid(Msg::DropOneFolder));
            QCOMPARE(folderInEdit(target), QStringLiteral("/before"));
        }
    }

    // The program itself: --help answers without a display, an unknown option is refused.
    void commandLine()
    {
        QProcess help;
        help.start(QStringLiteral(CONCORDIX_APP), {QStringLiteral("--help")});
        // Also false when the program could not be started, so a wrong CONCORDIX_APP path fails
        // here.
        QVERIFY(help.waitForFinished(30000));
        QCOMPARE(help.exitCode(), 0);
        QVERIFY(help.readAllStandardOutput().startsWith("Usage: concordix [--] [SOURCE [DESTINATION]]"));

        QProcess bad;
        bad.start(QStringLiteral(CONCORDIX_APP), {QStringLiteral("--bogus")});
        QVERIFY(bad.waitForFinished(30000));
        // Usage errors end with 2, and the message goes to standard error, not to standard output.
        QCOMPARE(bad.exitCode(), 2);
        QVERIFY(bad.readAllStandardError().contains("unknown option --bogus"));
    }

private:
    testsupport::Scratch m_dir;
};

CONCORDIX_GUI_TEST_MAIN(tst_Argumentos)
#include "tst_argumentos.moc"
