// The folder walk: which files it lists, in which order, and that no file is skipped in silence
// (names that are not UTF-8, hidden folders, paths longer than PATH_MAX, special files).

#include "FileTestSupport.h"

#include "core/Digest.h"
#include "core/FolderWalk.h"
#include "core/PathCodec.h"

#include <QtTest>

#include <sys/resource.h>

#include <thread>
#include <vector>

using namespace concordix;
using namespace testsupport;

namespace {

// A chain of `levels` nested folders named `component` under `root`, made without ever walking
// the whole path again; `fileAt(level)` says where a file "f.txt" goes. Returns the relative paths
// of those files in walk order, or an empty list on failure.
QByteArrayList makeChain(const QByteArray& root, const QByteArray& component, int levels,
                         const std::function<bool(int level)>& fileAt)
{
    QByteArrayList files;
    // Grows by one component per level and ends in "/" after each step: with component "d", level
    // 1 gives "d/d/" and so the file "d/d/f.txt". The root is left out, as under() puts it in
    // front.
    QByteArray relative;
    // O_PATH is enough for a descriptor that only serves as the base of mkdirat and openat.
    int fd = ::open(root.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    for (int i = 0; i < levels && fd >= 0; ++i) {
        relative += component + '/';
        // Each call names a single component relative to the folder above, so no path handed to
        // the kernel gets near PATH_MAX at any depth. If the folder cannot be made or opened, next
        // is -1, which ends the loop and leads to the empty result below.
        const int next = ::mkdirat(fd, component.constData(), 0755) == 0
            ? ::openat(fd, component.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC) : -1;
        ::close(fd);
        fd = next;
        // From here fd is the new folder, so level 0 is the first folder below the root and not
        // the root itself.
        if (fd >= 0 && fileAt(i)) {
            const int f = ::openat(fd, "f.txt", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            // The content carries the level, so files at different depths have different digests
            // and one cannot pass for another.
            const QByteArray content = "level " + QByteArray::number(i);
            const bool ok = f >= 0 && writeAllTo(f, content);
            if (f >= 0)
                ::close(f);
            if (!ok)
                return {};
            // Appending on the way down already gives walk order: each folder of the chain holds
            // at most one file and one sub-folder, and files come first.
            files.append(relative + "f.txt");
        }
    }
    // A negative fd means that the root did not open or a level failed. The files gathered so far
    // are dropped, so a half-made chain is not taken for a whole one.
    if (fd < 0)
        return {};
    ::close(fd);
    return files;
}

// Leaves out the optional last argument of listar_arquivos, so unlisted folders do not show here;
// tests that check them call it directly.
QStringList walk(const QByteArray& folder, const QString& mask, bool recursive)
{
    QStringList list;
    listar_arquivos(pathFromNative(folder), mask, recursive, list);
    return list;
}

// Turns relative names into the strings the walk should return, keeping their order. The root must
// come without a trailing "/", since one is added; an empty name gives the root followed by "/".
QStringList under(const QByteArray& root, const QByteArrayList& relative)
{
    QStringList out;
    for (const QByteArray& r : relative)
        out.append(pathFromNative(root + '/' + r));
    return out;
}

} // namespace

// Checks the walk against real trees, each built in a fresh scratch folder. A slot ending in _data
// fills the table for the slot of the same name, which Qt Test then runs once per row. Whatever
// would disturb the other tests (descriptor limits, a change of user, an alarm) is done inside
// runInChild, and the child hands its result back through a pipe and its exit status.
class tst_FolderWalk : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void lists_data();
    void lists();
    void folderSpelling_data();
    void folderSpelling();
    void missingFolderAddsNothing();
    void appendsToTheList();
    void namesNotUtf8();
    void deepTree_data();
    void deepTree();
    void deepTreeWithFewDescriptors();
    void fifoListedAndRefused();
    void unreadableSubfolder();
    void stopsWhenAsked_data();
    void stopsWhenAsked();
    void maskMatches_data();
    void maskMatches();
    void unlistedFoldersReported_data();
    void unlistedFoldersReported();
    void descriptorsRunOut_data();
    void descriptorsRunOut();
    void descriptorsHeldElsewhere_data();
    void descriptorsHeldElsewhere();
};

void tst_FolderWalk::lists_data()
{
    // Entries ending in "/" are folders and "name->target" is a symbolic link; other entries are
    // files.
    QTest::addColumn<QByteArrayList>("tree");
    QTest::addColumn<QString>("mask");
    QTest::addColumn<bool>("recursive");
    QTest::addColumn<QByteArrayList>("expected"); // in the order the walk must give

    QTest::newRow("empty folder") << QByteArrayList{} << "*.*" << true << QByteArrayList{};
    QTest::newRow("only empty sub-folders")
        << QByteArrayList{"a/", "a/b/", "c/"} << "*.*" << true << QByteArrayList{};
    // Read as a plain wildcard, "*.*" would need a full stop and lose two of the three names. The
    // order ignores case too: byte order would put both capitals before "a.txt".
    QTest::newRow("*.* takes names without a full stop")
        << QByteArrayList{"LEIAME", "a.txt", "Makefile"} << "*.*" << false
        << QByteArrayList{"a.txt", "LEIAME", "Makefile"};
    QTest::newRow("* takes every name")
        << QByteArrayList{"LEIAME", "a.txt"} << "*" << false << QByteArrayList{"a.txt", "LEIAME"};
    // The full stop in the mask is literal, so the bare name "ini" stays out.
    QTest::newRow("mask ignores case")
        << QByteArrayList{"a.ini", "B.INI", "c.Ini", "d.txt", "ini"} << "*.ini" << false
        << QByteArrayList{"a.ini", "B.INI", "c.Ini"};
    QTest::newRow("upper-case mask")
        << QByteArrayList{"a.ini", "b.txt"} << "*.INI" << false << QByteArrayList{"a.ini"};
    QTest::newRow("? is one character")
        << QByteArrayList{"a1.txt", "a22.txt", "a.txt"} << "a?.txt" << false << QByteArrayList{"a1.txt"};
    QTest::newRow("hidden files are listed")
        << QByteArrayList{".hidden", "visible", ".x.ini"} << "*.*" << false
        << QByteArrayList{".hidden", ".x.ini", "visible"};
    // The folder "sub" is not listed as an entry either; only files reach the list.
    QTest::newRow("not recursive: sub-folders left alone")
        << QByteArrayList{"a.txt", "sub/", "sub/b.txt"} << "*.*" << false << QByteArrayList{"a.txt"};
    // "z.txt" comes first although "." sorts before "z", because the files of a folder go before
    // its sub-folders.
    QTest::newRow("hidden folders are entered")
        << QByteArrayList{".config/", ".config/app.ini", ".git/", ".git/HEAD", "z.txt"} << "*.*" << true
        << QByteArrayList{"z.txt", ".config/app.ini", ".git/HEAD"};
    QTest::newRow("folder named like a file is entered")
        << QByteArrayList{"dir.txt/", "dir.txt/inner.txt"} << "*.*" << true
        << QByteArrayList{"dir.txt/inner.txt"};
    // "other.txt" does not fit "*.ini" but is still entered, and "other.txt/z.ini" is found. The
    // mask applies to file names only, so "sub/y.txt" drops out.
    QTest::newRow("mask does not filter folders")
        << QByteArrayList{"sub/", "sub/x.ini", "sub/y.txt", "other.txt/", "other.txt/z.ini", "top.ini"}
        << "*.ini" << true << QByteArrayList{"top.ini", "other.txt/z.ini", "sub/x.ini"};
    // "B" and "b" are equal when case is ignored, so their bytes decide: 0x42 goes before 0x62.
    QTest::newRow("names sorted ignoring case, byte order breaks ties")
        << QByteArrayList{"b", "A", "c", "B", "a_"} << "*.*" << false
        << QByteArrayList{"A", "a_", "B", "b", "c"};
    // The two names are "Éb" and "éa". Bytes alone would put "Éb" first (0x89 before 0xA9);
    // ignoring case, the second letter decides and "éa" wins. The literals are split because a hex
    // escape would otherwise swallow the "a" or "b" after it as another digit.
    QTest::newRow("accented capitals sort ignoring case too")
        << QByteArrayList{"\xC3\x89" "b", "\xC3\xA9" "a"} << "*.*" << false
        << QByteArrayList{"\xC3\xA9" "a", "\xC3\x89" "b"};
    // Inside "a", both files come before the sub-folder "a/b", even though "b" sorts before
    // "c.txt"; only after all of "a" does the walk move on to "b".
    QTest::newRow("depth first, files before sub-folders")
        << QByteArrayList{"z.txt", "A0.txt", "b/", "b/3.txt", "a/", "a/1.txt", "a/b/", "a/b/2.txt", "a/c.txt"}
        << "*.*" << true
        << QByteArrayList{"A0.txt", "z.txt", "a/1.txt", "a/c.txt", "a/b/2.txt", "b/3.txt"};
    QTest::newRow("sub-folders sorted ignoring case")
        << QByteArrayList{"b/", "b/2", "A/", "A/1", "C/", "C/3"} << "*.*" << true
        << QByteArrayList{"A/1", "b/2", "C/3"};
    QTest::newRow("';' and newline in names")
        << QByteArrayList{"a;b.txt", "line\nbreak.txt", "semi;dir/", "semi;dir/x\ny"} << "*.*" << true
        << QByteArrayList{"a;b.txt", "line\nbreak.txt", "semi;dir/x\ny"};
    QTest::newRow("spaces, quotes, backslash, asterisk")
        << QByteArrayList{"a b", "q\"uote", "back\\slash", "star*"} << "*.*" << false
        << QByteArrayList{"a b", "back\\slash", "q\"uote", "star*"};
    QTest::newRow("link to a file is listed")
        << QByteArrayList{"real.txt", "link.txt->real.txt"} << "*.*" << false
        << QByteArrayList{"link.txt", "real.txt"};
    QTest::newRow("broken link is listed, to be reported")
        << QByteArrayList{"gone->nowhere"} << "*.*" << false << QByteArrayList{"gone"};
    // Entering "alias" would list f.txt a second time. The link itself is not listed as a file
    // either, since its target is a folder.
    QTest::newRow("link to a folder is not entered")
        << QByteArrayList{"real/", "real/f.txt", "alias->real"} << "*.*" << true
        << QByteArrayList{"real/f.txt"};
    // Following "up" or "self" would come back to the same folders again and again, and "root"
    // would lead out of the tree into the whole file system.
    QTest::newRow("link loop to an ancestor is not entered")
        << QByteArrayList{"sub/", "sub/f.txt", "sub/up->..", "sub/self->.", "root->/"} << "*.*" << true
        << QByteArrayList{"sub/f.txt"};
    // A link to itself cannot be resolved, so it does not count as a link to a folder and is kept
    // as a file entry.
    QTest::newRow("link to itself is listed, to be reported")
        << QByteArrayList{"self->self"} << "*.*" << true << QByteArrayList{"self"};
}

void tst_FolderWalk::lists()
{
    QFETCH(QByteArrayList, tree);
    QFETCH(QString, mask);
    QFETCH(bool, recursive);
    QFETCH(QByteArrayList, expected);
    Scratch dir;
    QVERIFY(dir.isValid());
    QVERIFY(buildTree(dir.path(), tree));
    // The lists are compared element by element, so a wrong order or a repeated path fails as
    // surely as a missing one.
    QCOMPARE(walk(dir.path(), mask, recursive), under(dir.path(), expected));
}

// However the folder is spelt, the paths come out as folder + "/" + name, with one "/".
void tst_FolderWalk::folderSpelling_data()
{
    QTest::addColumn<QByteArray>("suffix");
    QTest::newRow("no trailing slash") << QByteArray();
    QTest::newRow("trailing slash") << QByteArray("/");
}

void tst_FolderWalk::folderSpelling()
{
    QFETCH(QByteArray, suffix);
    Scratch dir;
    QVERIFY(buildTree(dir.path(), {"dados/", "dados/a.txt", "dados/s/", "dados/s/b.txt"}));
    const QByteArray folder = dir.path("dados");
    // The suffix is given to the walk but not to the expected paths, so "dados/" must not come out
    // as "dados//a.txt".
    QCOMPARE(walk(folder + suffix, "*.*", true), under(folder, {"a.txt", "s/b.txt"}));

    // A relative folder stays relative.
    const QByteArray cwd = QDir::currentPath().toUtf8();
    QVERIFY(::chdir(dir.path().constData()) == 0);
    // The current folder belongs to the whole process, so it is put back even when the comparison
    // below fails and returns early. The guard is declared after the scratch folder and thus runs
    // before that folder is destroyed.
    auto back = qScopeGuard([&] { (void)!::chdir(cwd.constData()); });
    QCOMPARE(walk("dados" + suffix, "*.*", true), QStringList({"dados/a.txt", "dados/s/b.txt"}));
}

void tst_FolderWalk::missingFolderAddsNothing()
{
    Scratch dir;
    QVERIFY(writeFile(dir.path("file"), "x"));
    // Starts with one entry to show that a walk that finds nothing neither clears the list nor
    // adds to it.
    QStringList list{"kept"};
    listar_arquivos(pathFromNative(dir.path("absent")), "*.*", true, list);
    listar_arquivos(pathFromNative(dir.path("file")), "*.*", true, list); // a file, not a folder
    // A null folder name must not be taken for the current folder, whose files would then turn up
    // in the list.
    listar_arquivos(QString(), "*.*", true, list);
    QCOMPARE(list, QStringList{"kept"});
}

void tst_FolderWalk::appendsToTheList()
{
    Scratch dir;
    QVERIFY(buildTree(dir.path(), {"a", "b"}));
    const QString folder = pathFromNative(dir.path());
    QStringList list{"first line"};
    listar_arquivos(folder, "*.*", false, list);
    // The second call repeats the first, so "a" and "b" are expected twice: the walk does not
    // clear the list or remove duplicates.
    listar_arquivos(folder, "*.*", false, list);
    QCOMPARE(list, QStringList{"first line"} + under(dir.path(), {"a", "b", "a", "b"}));
}

// A name that is not UTF-8 is listed, and the listed path opens the same file again.
void tst_FolderWalk::namesNotUtf8()
{
    Scratch dir;
    // The bytes 0xFF and 0xFE cannot occur in UTF-8, and the 0xE9 below starts a sequence that is
    // never completed. A plain conversion to QString would lose them, and the path could not be
    // turned back into the same name.
    const QByteArray odd = "\xFF\xFE.txt";
    const QByteArray latin = "caf\xE9";
    QVERIFY(buildTree(dir.path(), {"ok.txt", odd, latin + "/", latin + "/" + odd}));
    const QStringList list = walk(dir.path(), "*.*", true);
    QCOMPARE(list.size(), 3);
    QCOMPARE(list, under(dir.path(), {"ok.txt", odd, latin + "/" + odd}));
    for (const QString& path : list) {
        const QByteArray native = pathToNative(path);
        // Each file built here holds its own relative path, so its content proves that the right
        // file was opened. The 1 added to the root's length skips the "/" after it.
        QCOMPARE(readFile(native), native.mid(dir.path().size() + 1));
        const auto digest = md5_arquivo(path);
        // failure() is asked for only when there is one, as the message argument may be evaluated
        // even if the check passes.
        QVERIFY2(digest.ok(), digest ? "" : qPrintable(digest.failure().message()));
        // md5_arquivo gives upper-case digits, so the expected digest is brought to the same case.
        QCOMPARE(*digest, QString::fromLatin1(md5sumOf(native).toUpper()));
    }
}

// Paths longer than PATH_MAX are walked and the files found are digested: long names in a few
// levels, and short names in many levels.
void tst_FolderWalk::deepTree_data()
{
    QTest::addColumn<QByteArray>("component");
    QTest::addColumn<int>("levels");
    // 18 levels of 251 bytes, "/" included, make 4518 bytes, just over the 4096 of PATH_MAX. The
    // next row reaches 130 × 201 = 26130 bytes.
    QTest::newRow("18 levels of 250-byte names") << QByteArray(250, 'n') << 18;
    QTest::newRow("130 levels of 200-byte names") << QByteArray(200, 'm') << 130;
    // Two bytes per level ("d/") make 4200, so this row passes the limit through depth instead of
    // long names.
    QTest::newRow("2100 levels of 1-byte names") << QByteArray("d") << 2100;
}

void tst_FolderWalk::deepTree()
{
    QFETCH(QByteArray, component);
    QFETCH(int, levels);
    Scratch dir;
    // A file now and then, and always at the bottom.
    const QByteArrayList expected = makeChain(dir.path(), component, levels,
                                              [&](int i) { return i % 100 == 0 || i == levels - 1; });
    QVERIFY(!expected.isEmpty());
    // Proves that the rows do what they promise: the relative path alone is over the limit, before
    // the root is added.
    QVERIFY(expected.last().size() > 4096);

    const QStringList list = walk(dir.path(), "*.*", true);
    QCOMPARE(list, under(dir.path(), expected));
    // Takes the deepest file, whose full path one plain open() would refuse with ENAMETOOLONG.
    const auto digest = md5_arquivo(list.last());
    QVERIFY2(digest.ok(), digest ? "" : qPrintable(digest.failure().message()));
    QCOMPARE(*digest, QString::fromLatin1(md5sumOf(pathToNative(list.last())).toUpper()));
}

// A tree deeper than the number of descriptors the process may open must still be walked whole:
// running out of descriptors part way would drop the deepest files in silence.
void tst_FolderWalk::deepTreeWithFewDescriptors()
{
    Scratch dir;
    // Holding one descriptor per open folder, a walk limited to 256 would stop before level 300,
    // so neither of the two files would be found.
    const int levels = 600;
    const QByteArrayList files = makeChain(dir.path(), "d", levels,
                                           [&](int i) { return i == 300 || i == levels - 1; });
    QCOMPARE(files.size(), 2);

    QByteArray report;
    const int status = runInChild([&](int out) {
        // Sets both the soft and the hard limit, in the child only; the test process keeps its
        // own.
        const rlimit limit{256, 256};
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
            return 3;
        // A path cannot contain a NUL, so it separates the entries without doubt.
        const QByteArray joined = walk(dir.path(), "*.*", true).join(QLatin1Char('\0')).toUtf8();
        (void)!::write(out, joined.constData(), size_t(joined.size()));
        return 0;
    }, &report);
    QCOMPARE(status, 0);
    // SkipEmptyParts turns an empty report into an empty list; split() would otherwise give one
    // empty string.
    QCOMPARE(QString::fromUtf8(report).split(QLatin1Char('\0'), Qt::SkipEmptyParts), under(dir.path(), files));
}

// A FIFO is listed (so it is reported, not skipped) and digesting it fails at once.
void tst_FolderWalk::fifoListedAndRefused()
{
    Scratch dir;
    // "a.txt" sorts before "pipe", so the last entry of the list is the FIFO used below.
    QVERIFY(buildTree(dir.path(), {"a.txt", "pipe|fifo"}));
    const QStringList list = walk(dir.path(), "*.*", false);
    QCOMPARE(list, under(dir.path(), {"a.txt", "pipe"}));

    // The digest runs in a child, so a digest that blocked would fail the test, not hang it.
    const QByteArray fifo = pathToNative(list.last());
    // Opening a FIFO for reading normally waits until a writer appears, and here none does. The
    // alarm ends a child stuck like that after 10 seconds. Only the kind NotRegular gives status
    // 0; a digest or another failure gives 1.
    const int status = runInChild([&](int) {
        ::alarm(10);
        const auto got = md5_arquivo(pathFromNative(fifo));
        return !got && got.failure().kind == Failure::Kind::NotRegular ? 0 : 1;
    });
    QCOMPARE(status, 0);
}

// A folder the user cannot read adds nothing; the walk goes on with the next one.
void tst_FolderWalk::unreadableSubfolder()
{
    Scratch dir;
    // The walk runs as another user, who must be able to read and enter the starting folder for
    // the modes set below to be what decides.
    QVERIFY(::chmod(dir.path().constData(), 0755) == 0);
    QVERIFY(buildTree(dir.path(), {"a/", "a/1.txt", "b/", "b/2.txt", "b/inner/", "b/inner/3.txt",
                                   "c/", "c/4.txt", "d/", "d/5.txt"}));
    QVERIFY(::chmod(dir.path("b").constData(), 0) == 0);
    // The execute bit lets a user open d/5.txt by name, but without the read bit its name cannot
    // be found by listing.
    QVERIFY(::chmod(dir.path("d").constData(), 0311) == 0); // enter, but not list

    QByteArray report;
    const int status = runInChild([&](int out) {
        // Permission bits do not hold back root, so the child gives up its rights first; status 3
        // shows that it could not.
        if (!becomeNobody())
            return 3;
        const QByteArray joined = walk(dir.path(), "*.*", true).join(QLatin1Char('\n')).toUtf8();
        (void)!::write(out, joined.constData(), size_t(joined.size()));
        return 0;
    }, &report);
    QCOMPARE(status, 0);
    // Everything below "b" is absent, "b/inner/3.txt" included, while "c/4.txt" shows that the
    // walk went on after it.
    QCOMPARE(QString::fromUtf8(report).split(QLatin1Char('\n')), under(dir.path(), {"a/1.txt", "c/4.txt"}));
}

void tst_FolderWalk::stopsWhenAsked_data()
{
    QTest::addColumn<int>("stopAfter");
    QTest::newRow("after the first file") << 1;
    // The second path is "b", the last file at the top, so the stop must also keep the walk from
    // entering "s".
    QTest::newRow("after the last top-level file") << 2;
    // The third path is "s/c": neither its neighbour "s/d" nor the later folder "t" may follow.
    QTest::newRow("inside a sub-folder") << 3;
    QTest::newRow("in the second sub-folder") << 5;
}

void tst_FolderWalk::stopsWhenAsked()
{
    QFETCH(int, stopAfter);
    Scratch dir;
    QVERIFY(buildTree(dir.path(), {"a", "b", "s/", "s/c", "s/d", "t/", "t/e", "t/f"}));
    const QStringList all = under(dir.path(), {"a", "b", "s/c", "s/d", "t/e", "t/f"});
    QStringList seen;
    walkFiles(pathFromNative(dir.path()), "*.*", true, [&](const QString& path) {
        seen.append(path);
        // Returning false ends the walk. With stopAfter 3 the sizes 1 and 2 give true and 3 gives
        // false.
        return seen.size() < stopAfter;
    });
    // A call made after the false would leave more than stopAfter entries in seen and fail here.
    QCOMPARE(seen, all.mid(0, stopAfter));
}

void tst_FolderWalk::maskMatches_data()
{
    QTest::addColumn<QString>("mask");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("matches");
    QTest::newRow("*.* and no dot")         << "*.*"      << "LEIAME"       << true;
    QTest::newRow("*.* and a leading dot")  << "*.*"      << ".bashrc"      << true;
    QTest::newRow("*.ini exact")            << "*.ini"    << "pt.ini"       << true;
    QTest::newRow("*.ini any case")         << "*.ini"    << "PT.INI"       << true;
    QTest::newRow("*.ini needs the suffix") << "*.ini"    << "pt.ini.bak"   << false;
    QTest::newRow("*.ini and bare ini")     << "*.ini"    << "ini"          << false;
    // The star may stand for nothing at all.
    QTest::newRow("*.ini and .ini")         << "*.ini"    << ".ini"         << true;
    QTest::newRow("? needs one character")  << "a?"       << "a"            << false;
    QTest::newRow("? takes one character")  << "a?"       << "ab"           << true;
    QTest::newRow("? takes no more")        << "a?"       << "abc"          << false;
    QTest::newRow("star in the middle")     << "a*z"      << "abcz"         << true;
    // The second "ab" first fits at index 4, which leaves "ab" over; the star must give up that
    // match and try again at index 6, where the name ends.
    QTest::newRow("star backtracks")        << "*ab*ab"   << "xabyabab"     << true;
    QTest::newRow("star backtracks, fails") << "*ab*ab"   << "xabyaba"      << false;
    QTest::newRow("no wildcard, same")      << "Config.INI" << "config.ini" << true;
    QTest::newRow("no wildcard, differs")   << "config.ini" << "config.in"  << false;
    QTest::newRow("accented letters ignore case") << QString::fromUtf8("*É*") << QString::fromUtf8("café") << true;
    // Whatever character pathFromNative puts in place of the byte 0xFF, the star must accept it.
    QTest::newRow("escaped byte matches by star") << "*.txt" << pathFromNative("\xFF.txt") << true;
}

void tst_FolderWalk::maskMatches()
{
    QFETCH(QString, mask);
    QFETCH(QString, name);
    QFETCH(bool, matches);
    // Needs the namespace: inside this class the bare name means the test slot, which takes no
    // arguments.
    QCOMPARE(concordix::maskMatches(mask, name), matches);
}

// Every folder that cannot be listed reaches the caller (as nobody, so permission bits apply):
// the files below it are never dropped in silence.
void tst_FolderWalk::unlistedFoldersReported_data()
{
    QTest::addColumn<QByteArrayList>("tree");
    QTest::addColumn<QByteArrayList>("modes");    // "path:octal mode", applied in order
    QTest::addColumn<QByteArrayList>("files");    // listed, relative
    QTest::addColumn<QByteArrayList>("unlisted"); // relative, ending in "/"

    const QByteArrayList tree{"a/", "a/1.txt", "b/", "b/2.txt", "b/inner/", "b/inner/3.txt", "c/", "c/4.txt"};
    // Only "b/" is reported and not "b/inner/", because the walk cannot learn the names inside a
    // folder it cannot list.
    QTest::newRow("no permission at all")
        << tree << QByteArrayList{"b:0"} << QByteArrayList{"a/1.txt", "c/4.txt"} << QByteArrayList{"b/"};
    QTest::newRow("may be entered, not listed")
        << tree << QByteArrayList{"b:311"} << QByteArrayList{"a/1.txt", "c/4.txt"} << QByteArrayList{"b/"};
    // With read but no execute permission the names in "b" can be listed, but nothing below it can
    // be examined or opened. So "b/2.txt" is listed by its name, while "b/inner/" is reported.
    QTest::newRow("may be listed, not entered: its files listed, its folders not")
        << tree << QByteArrayList{"b:644"} << QByteArrayList{"a/1.txt", "b/2.txt", "c/4.txt"}
        << QByteArrayList{"b/inner/"};
    QTest::newRow("deeper folder, walk goes on after it")
        << tree << QByteArrayList{"b/inner:0"} << QByteArrayList{"a/1.txt", "b/2.txt", "c/4.txt"}
        << QByteArrayList{"b/inner/"};
    QTest::newRow("two folders, each reported")
        << tree << QByteArrayList{"a:0", "c:0"} << QByteArrayList{"b/2.txt", "b/inner/3.txt"}
        << QByteArrayList{"a/", "c/"};
    // The empty name becomes the root followed by "/", which is how the walk spells its starting
    // folder.
    QTest::newRow("the starting folder itself")
        << tree << QByteArrayList{".:0"} << QByteArrayList{} << QByteArrayList{""};
}

void tst_FolderWalk::unlistedFoldersReported()
{
    QFETCH(QByteArrayList, tree);
    QFETCH(QByteArrayList, modes);
    QFETCH(QByteArrayList, files);
    QFETCH(QByteArrayList, unlisted);

    Scratch dir;
    QVERIFY(::chmod(dir.path().constData(), 0755) == 0);
    // The tree goes one folder down, so the mode for "." closes "t" and leaves the scratch folder
    // itself open.
    QVERIFY(makeFolder(dir.path("t")));
    const QByteArray root = dir.path("t");
    QVERIFY(buildTree(root, tree));
    QVERIFY(applyModes(root, modes));

    QByteArray report;
    const int status = runInChild([&](int out) {
        // 77 stands apart from the statuses for a failed write or a finished walk, so the parent
        // can skip the test where the user cannot be changed.
        if (!becomeNobody())
            return 77;
        QStringList list;
        QStringList folders;
        listar_arquivos(pathFromNative(root), "*.*", true, list, &folders);
        // The "--" line parts the files from the folders. Both sides may be empty: for the
        // starting folder the report begins with the separator.
        const QByteArray text = list.join(QLatin1Char('\n')).toUtf8() + "\n--\n"
            + folders.join(QLatin1Char('\n')).toUtf8();
        return writeAllTo(out, text) ? 0 : 1;
    }, &report);
    if (status == 77)
        QSKIP("cannot become user nobody (65534)");
    QCOMPARE(status, 0);
    QStringList expectedFolders;
    for (const QByteArray& f : unlisted)
        expectedFolders.append(pathFromNative(root + '/' + f));
    const QByteArray expected = under(root, files).join(QLatin1Char('\n')).toUtf8() + "\n--\n"
        + expectedFolders.join(QLatin1Char('\n')).toUtf8();
    QCOMPARE(report, expected);
}

// With few descriptors the walk still lists every file of a deep or wide tree and reports no
// folder: it needs only a handful, whatever the depth.
void tst_FolderWalk::descriptorsRunOut_data()
{
    QTest::addColumn<int>("levels");
    QTest::addColumn<int>("limit");
    QTest::newRow("100 levels, 64 descriptors") << 100 << 64;
    QTest::newRow("100 levels, 30 descriptors") << 100 << 30;
    // The limit also covers what the child already has open, such as the pipe for its report, so
    // the walk has fewer than 12 to itself.
    QTest::newRow("100 levels, 12 descriptors") << 100 << 12;
    QTest::newRow("2100 levels, 12 descriptors") << 2100 << 12;
}

void tst_FolderWalk::descriptorsRunOut()
{
    QFETCH(int, levels);
    QFETCH(int, limit);
    Scratch dir;
    // With a file at every level, a folder skipped at any depth shows up as a missing path.
    const QByteArrayList files = makeChain(dir.path(), "d", levels, [](int) { return true; });
    QCOMPARE(files.size(), levels);

    QByteArray report;
    const int status = runInChild([&](int out) {
        const rlimit rl{rlim_t(limit), rlim_t(limit)};
        if (::setrlimit(RLIMIT_NOFILE, &rl) != 0)
            return 3;
        QStringList list;
        QStringList folders;
        listar_arquivos(pathFromNative(dir.path()), "*.*", true, list, &folders);
        // The byte 1 marks where the files end and the folders begin, as NUL already separates the
        // entries within each part.
        const QByteArray text = list.join(QLatin1Char('\0')).toUtf8() + '\1'
            + folders.join(QLatin1Char('\0')).toUtf8();
        return writeAllTo(out, text) ? 0 : 1;
    }, &report);
    QCOMPARE(status, 0);
    const qsizetype mark = report.indexOf('\1');
    QVERIFY(mark >= 0);
    QCOMPARE(report.mid(mark + 1), QByteArray());
    QCOMPARE(QString::fromUtf8(report.left(mark)).split(QLatin1Char('\0')), under(dir.path(), files));
}

// Descriptors taken by the rest of the process (digest threads) are waited for, never taken as a
// reason to skip a folder; when none ever comes free, the folder is reported.
void tst_FolderWalk::descriptorsHeldElsewhere_data()
{
    QTest::addColumn<int>("spare");     // descriptors left free while the walk starts
    QTest::addColumn<int>("releaseMs"); // when the others come free; -1: never
    QTest::newRow("one spare descriptor") << 1 << -1;
    QTest::newRow("none spare, some freed a moment later") << 0 << 300;
    QTest::newRow("none spare, ever: the folder is reported") << 0 << -1;
}

void tst_FolderWalk::descriptorsHeldElsewhere()
{
    QFETCH(int, spare);
    QFETCH(int, releaseMs);
    Scratch dir;
    const QByteArrayList files = makeChain(dir.path(), "d", 40, [](int i) { return i % 3 == 0; });
    QVERIFY(buildTree(dir.path(), {"top.txt", "other/", "other/x"}));
    // "top.txt" is a file of the starting folder and goes first; then the chain under "d", which
    // sorts before "other".
    const QByteArrayList all = QByteArrayList{"top.txt"} + files + QByteArrayList{"other/x"};

    QByteArray report;
    const int status = runInChild([&](int out) {
        const rlimit rl{64, 64};
        if (::setrlimit(RLIMIT_NOFILE, &rl) != 0)
            return 3;
        std::vector<int> held;
        // Copies standard input until the limit refuses another, so no descriptor is left for the
        // walk.
        for (int fd; (fd = ::dup(0)) >= 0;)
            held.push_back(fd);
        for (int i = 0; i < spare && !held.empty(); ++i) {
            ::close(held.back());
            held.pop_back();
        }
        // Stays without a thread when nothing is to be released, and joinable() is then false.
        std::thread releaser;
        if (releaseMs >= 0)
            releaser = std::thread([&] {
                ::usleep(useconds_t(releaseMs) * 1000);
                // Frees four and keeps the others held. This thread alone touches held once it has
                // started, so no lock is needed.
                for (int i = 0; i < 4; ++i) {
                    ::close(held.back());
                    held.pop_back();
                }
            });
        QStringList list;
        QStringList folders;
        listar_arquivos(pathFromNative(dir.path()), "*.*", true, list, &folders);
        // A std::thread destroyed while still joinable ends the process, so it is joined before
        // the child returns.
        if (releaser.joinable())
            releaser.join();
        const QByteArray text = list.join(QLatin1Char('\0')).toUtf8() + '\1'
            + folders.join(QLatin1Char('\0')).toUtf8();
        return writeAllTo(out, text) ? 0 : 1;
    }, &report);
    QCOMPARE(status, 0);
    const qsizetype mark = report.indexOf('\1');
    QVERIFY(mark >= 0);
    const QByteArray listed = report.left(mark);
    const QByteArray unlisted = report.mid(mark + 1);
    // Here the wait for a descriptor has to end by itself, with the starting folder reported
    // instead of an empty result that looks complete.
    if (spare == 0 && releaseMs < 0) {
        // Nothing could be opened: nothing listed, and the starting folder says so.
        QCOMPARE(listed, QByteArray());
        QCOMPARE(QString::fromUtf8(unlisted), pathFromNative(dir.path() + '/'));
        return;
    }
    QCOMPARE(unlisted, QByteArray());
    QCOMPARE(QString::fromUtf8(listed).split(QLatin1Char('\0')), under(dir.path(), all));
}

// Runs with QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(tst_FolderWalk)
#include "tst_folderwalk.moc"
