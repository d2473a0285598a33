#pragma once
// The table of trees that every face of a verification run must agree on (the core run,
// concordix-cli verify, the window's folder run), and what a face gives back. Shared by
// tst_verifyrun and the window's tst_verifyrun_window.

#include "FileTestSupport.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QMetaType>

#include <algorithm>
#include <functional>

namespace testsupport::runcases {

// One tree run through one face. Rows as records ("KIND<TAB>PATH", a folder's path ending in "/",
// the folder given itself "./"), sorted by path; the counts as one line.
constexpr int kNoUser = 77; // Outcome::status when the face could not become user nobody

struct Outcome
{
    int status = -1; // 0 all equal, 1 rows, 2 no verdict (refused, or the run could not be done)
    QByteArrayList rows;
    QByteArray counts; // empty when there is no verdict

    friend bool operator==(const Outcome&, const Outcome&) = default;
};

inline QByteArray describe(const Outcome& o)
{
    return "status " + QByteArray::number(o.status) + " | " + o.counts + " | " + o.rows.join(" | ");
}

inline QByteArray countsLine(qint64 total, qint64 equal, qint64 differ, qint64 missing, qint64 unreadable,
                      qint64 folders, qint64 extra)
{
    return QByteArray::number(total) + " files: " + QByteArray::number(equal) + " equal, "
        + QByteArray::number(differ) + " differ, " + QByteArray::number(missing) + " missing, "
        + QByteArray::number(unreadable) + " unreadable; " + QByteArray::number(folders)
        + " folders; " + QByteArray::number(extra) + " extra";
}

inline void sortRecords(QByteArrayList& rows)
{
    std::stable_sort(rows.begin(), rows.end(), [](const QByteArray& a, const QByteArray& b) {
        return a.mid(a.indexOf('\t') + 1) < b.mid(b.indexOf('\t') + 1);
    });
}

// A tree and how it is run. The source is "s" and the destination "d" under the scratch folder
// unless a case names others.
struct RunCase
{
    QByteArrayList tree;
    QByteArrayList modes;        // "path:octal" applied after the tree is made
    bool asNobody = false;       // run as an unprivileged user, so that modes bite
    bool extras = false;
    bool copy = false;           // copy the differing files, then check them again
    QByteArray source = "s";
    QByteArray destination = "d";
    Outcome expected;
};

using Face = std::function<Outcome(const Tree&, const RunCase&)>;

inline Outcome rejected(QByteArrayList rows, const QByteArray& counts)
{
    return Outcome{1, std::move(rows), counts};
}

// Parses "T E D M U F X" into the counts line.
inline QByteArray counts(const char* numbers)
{
    const QByteArrayList n = QByteArray(numbers).split(' ');
    return countsLine(n[0].toLongLong(), n[1].toLongLong(), n[2].toLongLong(), n[3].toLongLong(),
                      n[4].toLongLong(), n[5].toLongLong(), n[6].toLongLong());
}

// Adds every case of the table through `row(name, case)`.
inline void addRunCases(const std::function<void(const char*, RunCase)>& row)
{
    // Counts: total, equal, differ, missing, unreadable files, folders not listed, extra. The
    // total counts source files, each once in one of the next four: it always adds up.
    row("equal", {{"b:a=1", "b:sub/b=2"}, {}, false, false, false, "s", "d",
                  {0, {}, counts("2 2 0 0 0 0 0")}});
    // Copies read from the device whose size is one whole read (64 KiB) and a little more or
    // less: the reads after the first must go on from where it ended, never from the start.
    row("equal, sizes around one read",
        {{"b:a=#65535", "b:b=#65536", "b:c=#65537", "b:d=#131072"}, {}, false, false, false, "s", "d",
         {0, {}, counts("4 4 0 0 0 0 0")}});
    row("differing in the last byte of one whole read",
        {{"s:a=#65536", "d:a=#65536+"}, {}, false, false, false, "s", "d",
         rejected({"differs\ta"}, counts("1 0 1 0 0 0 0"))});
    row("differing", {{"s:a=1", "d:a=2", "b:c=3"}, {}, false, false, false, "s", "d",
                      rejected({"differs\ta"}, counts("2 1 1 0 0 0 0"))});
    row("missing", {{"s:a=1", "b:c=3"}, {}, false, false, false, "s", "d",
                    rejected({"missing\ta"}, counts("2 1 0 1 0 0 0"))});
    row("FIFO at the source", {{"s:p|fifo", "d:p=1"}, {}, false, false, false, "s", "d",
                               rejected({"unreadable\tp"}, counts("1 0 0 0 1 0 0"))});
    row("FIFO at the destination", {{"s:p=1", "d:p|fifo"}, {}, false, false, false, "s", "d",
                                    rejected({"missing\tp"}, counts("1 0 0 1 0 0 0"))});
    row("dangling link, nothing at the destination",
        {{"s:l->gone"}, {}, false, false, false, "s", "d", rejected({"missing\tl"}, counts("1 0 0 1 0 0 0"))});
    row("dangling link differs, copied as a link",
        {{"s:l->gone", "d:l->elsewhere"}, {}, false, false, true, "s", "d", {0, {}, counts("1 1 0 0 0 0 0")}});
    row("link to a file followed",
        {{"b:t=1", "s:l->t", "d:l=2"}, {}, false, false, false, "s", "d",
         rejected({"differs\tl"}, counts("2 1 1 0 0 0 0"))});
    row("unreadable file", {{"b:a=1", "b:secret=1"}, {"s/secret:0"}, true, false, false, "s", "d",
                            rejected({"unreadable\tsecret"}, counts("2 1 0 0 1 0 0"))});
    // Issue: the window said "Total 1" with 1 equal and 1 unreadable here.
    row("folder that cannot be listed: the total adds up",
        {{"b:a=1", "b:closed/f=2", "b:z=3"}, {"s/closed:0"}, true, false, false, "s", "d",
         rejected({"unreadable\tclosed/"}, counts("2 2 0 0 0 1 0"))});
    // Issue: the window showed two rows and counted two.
    row("folder neither side can list, extras on: one row",
        {{"b:a=1", "b:closed/f=2", "d:closed/g=1"}, {"s/closed:0", "d/closed:0"}, true, true, false, "s", "d",
         rejected({"unreadable\tclosed/"}, counts("1 1 0 0 0 1 0"))});
    row("destination folder that cannot be listed, extras on",
        {{"b:a=1", "d:only/x=1"}, {"d/only:0"}, true, true, false, "s", "d",
         rejected({"unreadable\tonly/"}, counts("1 1 0 0 0 1 0"))});
    // Issue: check --extra listed the copy's temporaries as extra.
    // A file is the copy's temporary only with the copy's mark (tst_destinationonly, tst_cliverify):
    // one that merely has the name is the user's, listed by every face alike.
    row("a file named as the copy's temporary is the user's",
        {{"s:f=new", "d:f=old", "d:.f.concordix-1a2b3c.tmp=dead", "d:.h.tmp=the user's"}, {}, false, true,
         false, "s", "d",
         rejected({"extra\t.f.concordix-1a2b3c.tmp", "extra\t.h.tmp", "differs\tf"}, counts("1 0 1 0 0 0 2"))});
    // Issue: the window's re-check emptied the list and said all approved.
    row("re-check after the copy keeps missing, unreadable and extra rows",
        {{"s:one=new", "d:one=old", "s:sub/two=new", "d:sub/two=old", "s:gone=1", "s:p|fifo", "d:p=1",
          "d:only=1", "b:same=1"},
         {}, false, true, true, "s", "d",
         rejected({"missing\tgone", "extra\tonly", "unreadable\tp"}, counts("5 3 0 1 1 0 1"))});
    row("re-check after the copy: all equal",
        {{"s:one=new", "d:one=old", "b:same=1"}, {}, false, true, true, "s", "d",
         {0, {}, counts("2 2 0 0 0 0 0")}});
    // Issue: the window read the whole source and listed every file as missing.
    row("missing destination refused", {{"s:a=1"}, {}, false, false, false, "s", "nothing", {2, {}, {}}});
    row("destination that is a file refused", {{"s:a=1", "f=1"}, {}, false, false, false, "s", "f", {2, {}, {}}});
    row("missing source refused", {{"d:a=1"}, {}, false, false, false, "nothing", "d", {2, {}, {}}});
    row("source that cannot be listed refused", {{"b:a=1"}, {"s:0"}, true, false, false, "s", "d", {2, {}, {}}});
    row("source that can be searched, not listed, refused",
        {{"b:a=1"}, {"s:311"}, true, false, false, "s", "d", {2, {}, {}}});
    row("same folder through a link refused", {{"b:a=1", "l->s"}, {}, false, false, false, "s", "l", {2, {}, {}}});
    // A destination the user may search but not list: its files are still compared.
    row("destination that can be searched, not listed",
        {{"s:a=1", "d:a=2", "b:b=1"}, {"d:311"}, true, false, false, "s", "d",
         rejected({"differs\ta"}, counts("2 1 1 0 0 0 0"))});
}

} // namespace testsupport::runcases

Q_DECLARE_METATYPE(testsupport::runcases::RunCase)
