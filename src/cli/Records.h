#pragma once
// What `verify` and `check` share: the records they write, option values, and the end on a stop
// signal. One writer keeps the two commands' output alike byte for byte, escaping included.

#include "core/Expected.h"

#include <QByteArray>
#include <QString>

#include <vector>

namespace concordix::cli {

struct Record
{
    QByteArray kind; // differs, missing, unreadable, extra
    QByteArray path; // relative, native bytes; a folder's ends in "/"
};

// Sorts `records` by path bytes (records of one path keep their order) and writes each as
// "KIND<TAB>PATH" and a line feed, the path escaped as md5sum escapes names with the tab added
// (the record then begins with a backslash); with `null`, raw bytes ended by a NUL byte instead.
// False when standard output could not take them all.
bool writeRecords(std::vector<Record>& records, bool null);

// A number of jobs, 1 to 4096.
bool parseJobs(const QString& text, int* jobs);

// The reason of a failure for standard error, in the locale's encoding.
QByteArray reasonText(const Failure& failure);

// Notes the stop signal that ended a run on standard error and returns the exit status for it
// (128 + its number).
int stoppedBySignal(const char* command);

} // namespace concordix::cli
