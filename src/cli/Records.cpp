/*
 * Builds the output that commands share: records on standard output, pieces of messages and
 * summaries, and the exit status of a run that failed or was stopped. Names pass through one
 * escaping function, both in line records and in messages, so they look the same in either place.
 * NUL-ended records skip it and carry the raw bytes.
 */
#include "Records.h"

#include "core/FolderVerifier.h"
#include "core/StopSignals.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <new>

namespace concordix::cli {

namespace {

// md5sum's escaping (\\, \n, \r), with the tab added since it separates the fields here, and
// every other control byte as \xHH: a raw carriage return or escape sequence would let a name
// rewrite what a terminal shows.
QByteArray escaped(const QByteArray& path, bool* didEscape)
{
    *didEscape = std::any_of(path.begin(), path.end(), [](char c) {
        // The cast matters where char is signed: bytes from 0x80 up, as in UTF-8 names, would be
        // negative, count as below 0x20 and be escaped.
        return c == '\\' || uchar(c) < 0x20 || uchar(c) == 0x7f;
    });
    if (!*didEscape)
        return path;
    QByteArray out;
    out.reserve(path.size() + 8);
    // The backslash is doubled so that an escape can be told from the same characters in a name.
    // The padding keeps hex escapes at two digits: byte 7 becomes \x07.
    for (const char c : path) {
        if (c == '\\')
            out.append("\\\\");
        else if (c == '\n')
            out.append("\\n");
        else if (c == '\r')
            out.append("\\r");
        else if (c == '\t')
            out.append("\\t");
        else if (uchar(c) < 0x20 || uchar(c) == 0x7f)
            out.append("\\x").append(QByteArray::number(uchar(c), 16).rightJustified(2, '0'));
        else
            out.append(c);
    }
    return out;
}

} // namespace

bool writeRecords(std::vector<Record>& records, bool null)
{
    // Sorts the raw paths, before any escaping, so both output forms list records in the same
    // order.
    std::stable_sort(records.begin(), records.end(),
                     [](const Record& a, const Record& b) { return a.path < b.path; });
    for (const Record& r : records) {
        QByteArray line;
        if (null) {
            line = r.kind + '\t' + r.path + '\0';
        } else {
            // A file "a", line feed, "b" that differs is written as \differs, a tab, then a\nb on
            // one line.
            bool didEscape = false;
            const QByteArray path = escaped(r.path, &didEscape);
            line = (didEscape ? QByteArray("\\") : QByteArray()) + r.kind + '\t' + path + '\n';
        }
        // Written by length, since a record may end in a NUL byte. A failed write sets the
        // stream's error flag, which the return below reads.
        std::fwrite(line.constData(), 1, std::size_t(line.size()), stdout);
    }
    // The flush comes first because buffered bytes may fail just here, on a full disk for example.
    return std::fflush(stdout) == 0 && !std::ferror(stdout);
}

QByteArray shownName(const QByteArray& path)
{
    bool didEscape = false;
    return escaped(path, &didEscape);
}

// Text that is no integer, or too large for an int, fails like one out of range, and *jobs keeps
// its value.
bool parseJobs(const QString& text, int* jobs)
{
    bool ok = false;
    const int n = text.toInt(&ok);
    if (!ok || n < 1 || n > 4096)
        return false;
    *jobs = n;
    return true;
}

QByteArray reasonText(const Failure& failure)
{
    return failure.reason.toLocal8Bit();
}

QByteArray summaryLine(const char* command, const VerifyCounts& counts, qint64 unreadableFiles,
                       std::optional<qint64> extra)
{
    QByteArray summary = "concordix-cli " + QByteArray(command) + ": "
        + QByteArray::number(counts.total) + " files checked: " + QByteArray::number(counts.equal)
        + " equal, " + QByteArray::number(counts.differing) + " differ, "
        + QByteArray::number(counts.missing) + " missing, " + QByteArray::number(unreadableFiles)
        + " unreadable";
    // A given count of 0 is still shown as ", 0 extra"; an absent one leaves the part out.
    if (extra)
        summary += ", " + QByteArray::number(*extra) + " extra";
    return summary;
}

QByteArray countPart(qint64 n, const char* one, const char* many, const char* what)
{
    if (n <= 0)
        return {};
    return "; " + QByteArray::number(n) + ' ' + (n == 1 ? one : many) + ' ' + what;
}

int runCommand(const char* command, const char* failed, int (*work)(const QStringList&),
               const QStringList& args)
{
    // bad_alloc is caught first because it is a std::exception too. Exceptions thrown in other
    // threads do not arrive here.
    try {
        return work(args);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "concordix-cli %s: %s: not enough memory\n", command, failed);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "concordix-cli %s: %s: %s\n", command, failed, e.what());
    }
    return 2;
}

// Signal 2 (SIGINT) gives status 130, the shell's convention.
int stoppedBySignal(const char* command)
{
    const int signal = stopSignalCaught();
    std::fprintf(stderr, "concordix-cli %s: stopped by signal %d\n", command, signal);
    return 128 + signal;
}

} // namespace concordix::cli
