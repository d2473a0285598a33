// What the pickers list and how they name paths: the entries of one folder on the native bytes
// (names that are not UTF-8, hidden entries, links, FIFOs, folders that cannot be read), the home
// and working folders, and the text-only path making shared by the pickers and the main window.

#include "FileTestSupport.h"

#include "core/FolderListing.h"
#include "core/PathCodec.h"

#include <QtTest>

#include <pwd.h>

using namespace concordix;
using namespace testsupport;

namespace {

// A listing as one line: "d:" a folder, "f:" a file, "o:" anything else, an "l" before it for a
// link; or "error <errno>".
QByteArray describe(const Expected<std::vector<FolderEntry>>& listing)
{
    // A failure becomes text as well, so a row can expect an exact errno. An empty folder gives an
    // empty string and so can't be mistaken for an error.
    if (!listing)
        return "error " + QByteArray::number(listing.failure().error);
    QByteArrayList words;
    for (const FolderEntry& e : *listing) {
        const char kind = e.kind == FolderEntry::Kind::Folder ? 'd'
                        : e.kind == FolderEntry::Kind::File   ? 'f'
                                                              : 'o';
        // The link mark goes before the kind of the target: a link "up" to a folder reads "ld:up".
        // Words are joined by one space, so names in the test trees must not contain spaces.
        words.append((e.link ? "l" : "") + QByteArray(1, kind) + ':' + e.name);
    }
    return words.join(' ');
}

// The listing, taken by this process or by a child that has become "nobody".
QByteArray listAs(const QByteArray& folder, ListingFilter filter, bool asNobody)
{
    if (!asNobody)
        return describe(listFolder(pathFromNative(folder), filter));
    QByteArray out;
    // The identity change happens in a child, so the test process keeps its own rights for later
    // rows. The line comes back through fd; exit codes 3 and 4 tell a failed identity change from
    // a failed write.
    const int status = runInChild([&](int fd) {
        if (!becomeNobody())
            return 3;
        const QByteArray line = describe(listFolder(pathFromNative(folder), filter));
        return writeAllTo(fd, line) ? 0 : 4;
    }, &out);
    // A child failure is returned as text that matches no expected value, so the row fails and
    // shows the status.
    return status == 0 ? out : "child failed " + QByteArray::number(status);
}

// Restores the working folder and $HOME a test changed.
struct ProcessStateGuard
{
    // The members read the state when the guard is constructed, so it must be declared before the
    // test changes anything.
    QByteArray cwd = [] {
        char* name = ::get_current_dir_name();
        const QByteArray copy(name);
        ::free(name);
        return copy;
    }();
    QByteArray home = qgetenv("HOME");
    // An unset and an empty $HOME both read as an empty array, so the flag is needed to put back
    // the right one of the two.
    bool hadHome = qEnvironmentVariableIsSet("HOME");
    // Runs on early returns too, which is how a failing QVERIFY or QCOMPARE leaves a test.
    ~ProcessStateGuard()
    {
        (void)!::chdir(cwd.constData());
        if (hadHome)
            qputenv("HOME", home);
        else
            qunsetenv("HOME");
    }
};

} // namespace

// Qt Test runs the private slots in order and calls each "_data" slot first to fill the table for
// its namesake. The slots share their names with the functions under test, so inside the class
// those calls need the ::concordix:: prefix; without it the name would find the slot.
class tst_FolderListing : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void listFolder_data();
    void listFolder();
    void listsBeyondPathMax();
    void homeFolder_data();
    void homeFolder();
    void workingFolder();
    void normalPath_data();
    void normalPath();
    void childPath_data();
    void childPath();
    void realPathBehind_data();
    void realPathBehind();
};

void tst_FolderListing::listFolder_data()
{
    // Tree entries are small specs: "name/" is a folder, optionally followed by an octal mode,
    // "a->b" a link, "p|fifo" a FIFO, and a bare name a file. A folder comes before what it
    // contains.
    QTest::addColumn<QByteArrayList>("tree");
    QTest::addColumn<QByteArray>("listed"); // relative to the tree's root
    QTest::addColumn<bool>("files");
    QTest::addColumn<bool>("hidden");
    QTest::addColumn<bool>("asNobody");
    QTest::addColumn<QByteArray>("expected");

    const QByteArrayList mixed{"b/", "A/", "c.txt", "B.txt"};
    QTest::newRow("folders only, ignoring case")
        << mixed << QByteArray() << false << false << false << QByteArray("d:A d:b");
    QTest::newRow("files after folders")
        << mixed << QByteArray() << true << false << false << QByteArray("d:A d:b f:B.txt f:c.txt");
    QTest::newRow("empty folder") << QByteArrayList{} << QByteArray() << true << true << false
                                  << QByteArray();

    const QByteArrayList hidden{".git/", ".profile", "docs/", "notes"};
    QTest::newRow("hidden entries left out")
        << hidden << QByteArray() << true << false << false << QByteArray("d:docs f:notes");
    QTest::newRow("hidden entries on request")
        << hidden << QByteArray() << true << true << false
        << QByteArray("d:.git d:docs f:.profile f:notes");
    QTest::newRow("hidden folders, no files")
        << hidden << QByteArray() << false << true << false << QByteArray("d:.git d:docs");

    // Qt 6.4's QDir skips such names; a picker that did would hide a folder to verify.
    const QByteArrayList notUtf8{"\xFF\xFE/", "ok/", "caf\xE9.txt", "x\xC3(y"};
    // None of these bytes form valid UTF-8: FF and FE never occur in it, and E9 and C3 lack the
    // continuation bytes they announce. A hex escape swallows any hex digits after it, so the
    // character following one here must not be such a digit.
    QTest::newRow("names not UTF-8")
        << notUtf8 << QByteArray() << true << false << false
        << QByteArray("d:ok d:\xFF\xFE f:caf\xE9.txt f:x\xC3(y");

    const QByteArrayList links{"real/", "x.txt", "to-folder->real", "to-file->x.txt",
                               "dead->nowhere", "loop->loop", "up->.."};
    QTest::newRow("links to folders are folders")
        << links << QByteArray() << false << false << false
        << QByteArray("d:real ld:to-folder ld:up");
    // Only folders are grouped first; files and other entries share one sequence sorted by name.
    // The dead link and the self-referring one have no reachable target, so they are "o" rather
    // than missing.
    QTest::newRow("links with files")
        << links << QByteArray() << true << false << false
        << QByteArray("d:real ld:to-folder ld:up lo:dead lo:loop lf:to-file f:x.txt");

    const QByteArrayList special{"pipe|fifo", "to-pipe->pipe", "plain"};
    QTest::newRow("FIFO is no folder")
        << special << QByteArray() << false << false << false << QByteArray();
    QTest::newRow("FIFO listed with files, never opened")
        << special << QByteArray() << true << false << false
        << QByteArray("o:pipe f:plain lo:to-pipe");

    QTest::newRow("missing folder")
        << QByteArrayList{} << QByteArray("absent") << true << false << false
        << "error " + QByteArray::number(ENOENT);
    QTest::newRow("a file is no folder")
        << QByteArrayList{"f.txt"} << QByteArray("f.txt") << true << false << false
        << "error " + QByteArray::number(ENOTDIR);
    // Opening a FIFO for reading normally waits for a writer, so a listing that did so would hang
    // here instead of returning ENOTDIR.
    QTest::newRow("a FIFO is no folder, and does not block")
        << QByteArrayList{"p|fifo"} << QByteArray("p") << true << false << false
        << "error " + QByteArray::number(ENOTDIR);
    QTest::newRow("link to a folder is listed through")
        << QByteArrayList{"real/", "real/in.txt", "alias->real"} << QByteArray("alias") << true
        << false << false << QByteArray("f:in.txt");

    const QByteArrayList locked{"open/", "open/a/", "open/b.txt", "shut/ 0711", "shut/a/",
                                "blind/ 0744", "blind/sub/", "blind/f.txt", "blind/ln->sub"};
    // "nobody" gets the last digit of each mode: 0711 leaves search without read, 0744 read
    // without search. The owner's 7 still lets the tree be built inside those folders.
    QTest::newRow("readable folder, as nobody")
        << locked << QByteArray("open") << true << false << true << QByteArray("d:a f:b.txt");
    QTest::newRow("unreadable folder, as nobody: a failure, not empty")
        << locked << QByteArray("shut") << true << false << true
        << "error " + QByteArray::number(EACCES);
    // Read permission gives the names, but looking at any entry needs search permission. The kinds
    // of sub and f.txt can thus come only from the directory entries themselves, while the target
    // of ln stays unknown and yields "lo".
    QTest::newRow("folder without search permission, as nobody: links not followed")
        << locked << QByteArray("blind") << true << false << true
        << QByteArray("d:sub f:f.txt lo:ln");
    QTest::newRow("unreadable folder, as its owner")
        << locked << QByteArray("shut") << true << false << false << QByteArray("d:a");
}

void tst_FolderListing::listFolder()
{
    QFETCH(QByteArrayList, tree);
    QFETCH(QByteArray, listed);
    QFETCH(bool, files);
    QFETCH(bool, hidden);
    QFETCH(bool, asNobody);
    QFETCH(QByteArray, expected);
    Scratch dir;
    QVERIFY(dir.isValid());
    // "nobody" must be able to pass through the scratch folder. Otherwise the rows run as nobody
    // would get EACCES from here, and the row expecting that error would pass for the wrong
    // reason.
    QVERIFY(::chmod(dir.path().constData(), 0755) == 0);
    QVERIFY(buildTree(dir.path(), tree));
    const QByteArray folder = listed.isEmpty() ? dir.path() : dir.path(listed);
    QCOMPARE(listAs(folder, ListingFilter{files, hidden}, asNobody), expected);
}

void tst_FolderListing::listsBeyondPathMax()
{
    Scratch dir;
    QVERIFY(dir.isValid());
    const QByteArray component(200, 'd');
    QByteArray deep = dir.path();
    // Each round adds 201 bytes, so when the loop ends even the parent of the last folder is at
    // least PATH_MAX long. From a 20-byte start with PATH_MAX 4096, that takes 22 rounds and ends
    // at 4442 bytes. No single system call accepts such a path whole.
    while (deep.size() <= PATH_MAX + 200) {
        deep += '/' + component;
        QVERIFY(makeFolder(deep));
    }
    QVERIFY(makeFolder(deep + "/inner"));
    QVERIFY(writeFile(deep + "/f\xFF", "x"));
    QCOMPARE(describe(::concordix::listFolder(pathFromNative(deep), ListingFilter{true, false})),
             QByteArray("d:inner f:f\xFF"));
}

void tst_FolderListing::homeFolder_data()
{
    QTest::addColumn<bool>("set");
    QTest::addColumn<QByteArray>("home");
    QTest::addColumn<QByteArray>("expected"); // native; "passwd": the password database's entry

    QTest::newRow("from $HOME") << true << QByteArray("/home/ana") << QByteArray("/home/ana");
    QTest::newRow("$HOME normalised") << true << QByteArray("//home/./ana/") << QByteArray("/home/ana");
    QTest::newRow("$HOME not UTF-8") << true << QByteArray("/home/\xE9va") << QByteArray("/home/\xE9va");
    // An empty $HOME counts as no answer, just like an unset one, and must not turn into an empty
    // path or the working folder.
    QTest::newRow("$HOME empty") << true << QByteArray() << QByteArray("passwd");
    QTest::newRow("$HOME unset") << false << QByteArray() << QByteArray("passwd");
}

void tst_FolderListing::homeFolder()
{
    QFETCH(bool, set);
    QFETCH(QByteArray, home);
    QFETCH(QByteArray, expected);
    ProcessStateGuard guard;
    if (set)
        qputenv("HOME", home);
    else
        qunsetenv("HOME");
    // The entry depends on the user running the test, so the marker is replaced here and not in
    // the table.
    if (expected == "passwd") {
        const passwd* pw = ::getpwuid(::getuid());
        QVERIFY(pw);
        expected = pw->pw_dir;
    }
    QCOMPARE(pathToNative(::concordix::homeFolder()), expected);
}

void tst_FolderListing::workingFolder()
{
    // Declared before the scratch folder and so destroyed after it; the working folder is put back
    // last.
    ProcessStateGuard guard;
    Scratch dir;
    QVERIFY(dir.isValid());
    const QByteArray odd = dir.path("w\xFF\xFE");
    QVERIFY(makeFolder(odd));
    QVERIFY(::chdir(odd.constData()) == 0);
    // The kernel reports the working folder with links resolved, so this comparison needs a
    // scratch path without links in it.
    QCOMPARE(pathToNative(::concordix::workingFolder()), odd);
    // No "x" exists here: the dot-dot removes the name before it as text, without asking the file
    // system.
    QCOMPARE(pathToNative(::concordix::normalPath(QStringLiteral("x/../y"))), odd + "/y");

    // A working folder removed under the process: none, and a relative path starts at the root.
    QVERIFY(::rmdir(odd.constData()) == 0);
    QCOMPARE(::concordix::workingFolder(), QString());
    QCOMPARE(::concordix::normalPath(QStringLiteral("x")), QStringLiteral("/x"));
}

void tst_FolderListing::normalPath_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");
    // Read when the table is filled, so the relative rows rely on earlier tests having restored
    // the working folder.
    const QString cwd = ::concordix::workingFolder();
    QTest::newRow("root") << "/" << "/";
    QTest::newRow("trailing slash") << "/a/b/" << "/a/b";
    QTest::newRow("doubled slashes") << "//a//b" << "/a/b";
    QTest::newRow("dot") << "/a/./b/." << "/a/b";
    QTest::newRow("dot-dot") << "/a/b/../c" << "/a/c";
    QTest::newRow("above the root") << "/../a" << "/a";
    QTest::newRow("relative") << "x/y" << cwd + "/x/y";
    QTest::newRow("empty: the working folder") << "" << cwd;
    // Only a component that is exactly "." or ".." is special; "..b", "c." and ".d" are ordinary
    // names.
    QTest::newRow("dots inside names kept") << "/a/..b/c./.d" << "/a/..b/c./.d";
    QTest::newRow("escaped bytes kept")
        << pathFromNative("/a/\xFF/../b\xFE") << pathFromNative("/a/b\xFE");
}

void tst_FolderListing::normalPath()
{
    QFETCH(QString, path);
    QFETCH(QString, expected);
    QCOMPARE(::concordix::normalPath(path), expected);
}

void tst_FolderListing::childPath_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");
    // The root already ends in a slash, so joining must not add a second one and give "//etc".
    QTest::newRow("in the root") << "/" << "etc" << "/etc";
    QTest::newRow("in a folder") << "/home/ana" << "notes" << "/home/ana/notes";
    QTest::newRow("folder with trailing slash") << "/home/ana/" << "notes" << "/home/ana/notes";
    QTest::newRow("escaped bytes")
        << pathFromNative("/d\xFF") << pathFromNative("n\xFE") << pathFromNative("/d\xFF/n\xFE");
}

void tst_FolderListing::childPath()
{
    QFETCH(QString, folder);
    QFETCH(QString, name);
    QFETCH(QString, expected);
    QCOMPARE(::concordix::childPath(folder, name), expected);
}

void tst_FolderListing::realPathBehind_data()
{
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("remembered");
    QTest::addColumn<QString>("expected");
    const QString odd = pathFromNative("/data/caf\xE9");
    // The readable text can't be turned back into the odd byte, so the remembered path is returned
    // when the shown text is still exactly its display form.
    QTest::newRow("shown as put: the exact path") << displayPath(odd) << odd << odd;
    QTest::newRow("typed over") << "/data/other" << odd << "/data/other";
    // Any edit breaks that match, even one that only appends: the text is then taken literally,
    // and the remembered bytes are not spliced into it.
    QTest::newRow("typed the readable text elsewhere")
        << displayPath(odd) + "/x" << odd << displayPath(odd) + "/x";
    QTest::newRow("cleared") << "" << odd << "";
    QTest::newRow("nothing put there") << "/typed" << "" << "/typed";
    QTest::newRow("UTF-8 path shown as put") << "/data/café" << "/data/café" << "/data/café";
}

void tst_FolderListing::realPathBehind()
{
    QFETCH(QString, shown);
    QFETCH(QString, remembered);
    QFETCH(QString, expected);
    QCOMPARE(pathToNative(::concordix::realPathBehind(shown, remembered)), pathToNative(expected));
}

QTEST_GUILESS_MAIN(tst_FolderListing)
#include "tst_folderlisting.moc"
