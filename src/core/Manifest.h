#pragma once
// Digest files ("manifests") as md5sum writes them and `md5sum -c` reads them, read and written
// on raw bytes: a name in one is whatever bytes the file name holds, never re-encoded.
//
// Accepted lines (each may end in LF or CR LF; the last one needs no line end):
//   HASH  NAME           md5sum's text mode
//   HASH *NAME           md5sum's binary mode (the same digest on Linux)
//   MD5 (NAME) = HASH    the BSD form (md5sum --tag); also "MD5(NAME)= HASH" (openssl dgst)
//                        and other blanks around "=", as md5sum -c takes them
// HASH is 32 hex digits, either case. A line that begins with a backslash holds an escaped NAME:
// "\\" is a backslash, "\n" a line feed, "\r" a carriage return; any other escape is malformed.
// Blanks before the line's text are skipped; empty lines and lines that begin with "#" are
// skipped, as md5sum -c skips them. Anything else is a malformed line.

#include "Digest.h"
#include "Expected.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

namespace concordix {

struct ManifestEntry
{
    qint64 line = 0;   // 1 for the first line
    Md5Bytes digest{};
    QByteArray name;   // unescaped, native bytes, never empty, never holding a NUL
};

struct ManifestError
{
    qint64 line = 0;
    QString reason;
};

struct ParsedManifest
{
    std::vector<ManifestEntry> entries; // in line order
    std::vector<ManifestError> errors;  // malformed lines, in line order
};

ParsedManifest parseManifest(const QByteArray& text);

// One line without its line end. Empty when the line is skipped (empty, or a comment); a failure
// (Kind::Invalid, its reason) when it is malformed.
Expected<std::optional<ManifestEntry>> parseManifestLine(const QByteArray& line);

// The line md5sum writes for `name` (with its line feed): a name holding a backslash, a line
// feed or a carriage return is escaped and the line then begins with a backslash.
QByteArray md5sumLine(const Md5Bytes& digest, const QByteArray& name);

// True when `name`, taken relative to a folder, could lead out of it by its text alone: it is
// absolute, or one of its parts is "..". Links on the way are not looked at.
bool nameLeavesFolder(const QByteArray& name);

// `name` with its empty and "." parts dropped ("./a//b/." is "a/b"), so that two spellings of
// one relative path compare equal. ".." parts are kept as they are. "" for the folder itself.
QByteArray normalRelativeName(const QByteArray& name);

// The whole content of the manifest at `path`, or of standard input for "-". Pipes, FIFOs and
// process substitutions are read like files, waiting for their writer; a folder is refused.
// `interrupt` is asked while it waits (at least ten times a second): true gives up with
// Failure::Kind::Cancelled.
Expected<QByteArray> readManifest(const QString& path, const Interrupt& interrupt = {});

} // namespace concordix
