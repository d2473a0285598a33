// The steps of a replace that the settings store and the copy share, where their own tests cannot
// reach: a rename that fails (both callers refuse such a destination before they get there) and
// the bounds of a fresh temporary name.

#include "FileTestSupport.h"

#include "core/AtomicReplace.h"

#include <QtTest>

#include <fcntl.h>
#include <unistd.h>

using namespace concordix;
using namespace testsupport;

class tst_AtomicReplace : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void failedRenameLeavesNothing_data();
    void failedRenameLeavesNothing();
    void freshName_data();
    void freshName();
    void longestNameFits();
};

Q_DECLARE_METATYPE(TemporaryHeld)

void tst_AtomicReplace::failedRenameLeavesNothing_data()
{
    QTest::addColumn<bool>("link");
    QTest::addColumn<TemporaryHeld>("held");
    QTest::newRow("file closed before the rename") << false << TemporaryHeld::ClosedBeforeRename;
    QTest::newRow("file held until renamed") << false << TemporaryHeld::UntilRenamed;
    QTest::newRow("symbolic link") << true << TemporaryHeld::UntilRenamed;
}

// A folder under the name refuses the rename: the folder stays as it was with what it holds, the
// temporary is gone, the error is the rename's and the descriptor is closed all the same.
void tst_AtomicReplace::failedRenameLeavesNothing()
{
    QFETCH(bool, link);
    QFETCH(TemporaryHeld, held);
    Scratch dir;
    QVERIFY(makeFolder(dir.path("name")));
    QVERIFY(writeFile(dir.path("name/inside"), "kept"));
    const UniqueFd folder(::open(dir.path().constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    QVERIFY(folder);

    UniqueFd fd;
    if (link) {
        QCOMPARE(::symlinkat("inside", folder.get(), ".name.t.tmp"), 0);
    } else {
        fd = UniqueFd(::openat(folder.get(), ".name.t.tmp", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        QVERIFY(fd);
        QVERIFY(writeAll(fd.get(), "new", 3));
    }
    const int number = fd.get();
    QVERIFY(!renameOver(folder.get(), std::move(fd), ".name.t.tmp", "name", held));
    QCOMPARE(errno, EISDIR);
    QCOMPARE(folderEntries(dir.path()), QByteArrayList{"name"});
    QCOMPARE(readFile(dir.path("name/inside")), QByteArray("kept"));
    if (!link)
        QCOMPARE(::fcntl(number, F_GETFD), -1);
}

void tst_AtomicReplace::freshName_data()
{
    QTest::addColumn<int>("takenTimes"); // -1: every name
    QTest::addColumn<int>("otherError"); // 0: none
    QTest::addColumn<int>("expectedCalls");
    QTest::addColumn<int>("expectedErrno"); // 0: a name is made
    QTest::newRow("made at once") << 0 << 0 << 1 << 0;
    QTest::newRow("made after two taken") << 2 << 0 << 3 << 0;
    QTest::newRow("every name taken") << -1 << 0 << 5 << EEXIST;
    QTest::newRow("another error stops at once") << 0 << EACCES << 1 << EACCES;
}

// Names are tried while `create` says "taken", and no longer; each is new and of the form a
// listing can recognise.
void tst_AtomicReplace::freshName()
{
    QFETCH(int, takenTimes);
    QFETCH(int, otherError);
    QFETCH(int, expectedCalls);
    QFETCH(int, expectedErrno);
    QByteArrayList tried;
    const QByteArray made = createUnderFreshName("settings.ini", ".mark-", 5, [&](const QByteArray& name) {
        tried.append(name);
        if (otherError) {
            errno = otherError;
            return false;
        }
        if (takenTimes < 0 || tried.size() <= takenTimes) {
            errno = EEXIST;
            return false;
        }
        return true;
    });
    QCOMPARE(tried.size(), expectedCalls);
    for (const QByteArray& name : tried) {
        QVERIFY2(name.startsWith(".settings.ini.mark-") && name.endsWith(".tmp"), name.constData());
        QCOMPARE(tried.count(name), 1);
    }
    if (expectedErrno) {
        QVERIFY(made.isEmpty());
        QCOMPARE(errno, expectedErrno);
    } else {
        QCOMPARE(made, tried.last());
    }
}

// The longest name a folder holds, with the longest mark the contract allows, still gets a
// temporary the folder takes.
void tst_AtomicReplace::longestNameFits()
{
    Scratch dir;
    const UniqueFd folder(::open(dir.path().constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    QVERIFY(folder);
    const QByteArray name(255, 'n');
    const QByteArray mark = "." + QByteArray(36, 'm');
    const QByteArray made = createUnderFreshName(name, mark.constData(), 1, [&](const QByteArray& tmp) {
        return UniqueFd(::openat(folder.get(), tmp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600))
            .get() >= 0;
    });
    QVERIFY2(!made.isEmpty(), strerror(errno));
    QCOMPARE(folderEntries(dir.path()), QByteArrayList{made});
}

QTEST_GUILESS_MAIN(tst_AtomicReplace)
#include "tst_atomicreplace.moc"
