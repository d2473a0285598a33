#pragma once
// What `verify` and `check` share: the records they write, option values, and the end on a stop
// signal. One writer keeps the two commands' output alike byte for byte, escaping included.

#include "core/Expected.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace concordix {
struct VerifyCounts;
}

namespace concordix::cli {

struct Record
{
    QByteArray kind; // differs, missing, unreadable, extra
    QByteArray path; // relative, native bytes; a folder's ends in "/"
};

// Sorts `records` by path bytes (records of one path keep their order) and writes each as
// "KIND<TAB>PATH" and a line feed, the path escaped (the record then begins with a backslash):
// \\, \n and \r as md5sum escapes names, \t, and every other control byte (below 0x20, and
// 0x7F) as \xHH, two lowercase hex digits. With `null`, raw bytes ended by a NUL byte instead.
// False when standard output could not take them all.
bool writeRecords(std::vector<Record>& records, bool null);

// A path for a message on standard error, escaped as records escape it (no leading backslash):
// no byte of a name reaches the terminal as a control byte.
QByteArray shownName(const QByteArray& path);

// A number of jobs, 1 to 4096.
bool parseJobs(const QString& text, int* jobs);

// The reason of a failure for standard error, in the locale's encoding.
QByteArray reasonText(const Failure& failure);

// The summary that ends a run on standard error, up to its own parts:
// "concordix-cli COMMAND: T files checked: E equal, D differ, M missing, U unreadable" and,
// when `extra` is given, ", X extra". `unreadableFiles` leaves out the folders that could not
// be listed, which a command names with countPart().
QByteArray summaryLine(const char* command, const VerifyCounts& counts, qint64 unreadableFiles,
                       std::optional<qint64> extra);

// "; N ONE WHAT" or "; N MANY WHAT" for a summary; empty when N is 0.
QByteArray countPart(qint64 n, const char* one, const char* many, const char* what);

// Runs a command's work and returns its exit status. When the machine cannot carry the work out
// (no memory, no thread) it is named on standard error, "concordix-cli COMMAND: FAILED: REASON",
// and the status is 2: no verdict is ever given on a run that did not happen.
int runCommand(const char* command, const char* failed, int (*work)(const QStringList&),
               const QStringList& args);

// Notes the stop signal that ended a run on standard error and returns the exit status for it
// (128 + its number).
int stoppedBySignal(const char* command);

} // namespace concordix::cli
