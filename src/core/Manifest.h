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
// skipped, as md5sum -c skips them. Anything else is a malformed line, and so are:
// - a name that ends in "/": it names a folder, and a folder has no digest (md5sum -c fails to
//   read it); it is not taken as the file without the "/";
// - a name longer than kManifestNameMax bytes, and a line longer than kManifestLineMax bytes: the
//   line is never held whole, so a digest file of any size is read in bounded memory.

#include "Digest.h"
#include "Expected.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace concordix {

// The longest name a digest line may give, in bytes once unescaped. A name beneath a folder has
// no limit of its own on Linux (PATH_MAX bounds one lookup, not a tree: `md5 -r` writes longer
// names in deep trees, and check reads them folder by folder), so the bound is ours: 64 KiB is
// sixteen times PATH_MAX, two hundred and fifty levels of the longest folder names, and small
// enough that one line is always held whole in a bounded buffer.
inline constexpr qsizetype kManifestNameMax = 65535;
// The longest line that can carry such a name: every byte of it escaped, in the longest form.
inline constexpr qsizetype kManifestLineMax = 2 * kManifestNameMax + 64;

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

// What one line of a digest file holds: an entry, nothing (skipped), or why it is malformed.
using ManifestLine = Expected<std::optional<ManifestEntry>>;

// One line without its line end. Empty when the line is skipped (empty, or a comment); a failure
// (Kind::Invalid, its reason) when it is malformed.
ManifestLine parseManifestLine(const QByteArray& line);

// The line md5sum writes for `name` (with its line feed): a name holding a backslash, a line
// feed or a carriage return is escaped and the line then begins with a backslash.
QByteArray md5sumLine(const Md5Bytes& digest, const QByteArray& name);

// True when `name`, taken relative to a folder, could lead out of it by its text alone: it is
// absolute, or one of its parts is "..". Links on the way are not looked at.
bool nameLeavesFolder(const QByteArray& name);

// `name` with its empty and "." parts dropped ("./a//b/." is "a/b"), so that two spellings of
// one relative path compare equal. ".." parts are kept as they are. "" for the folder itself.
QByteArray normalRelativeName(const QByteArray& name);

// Reads the manifest at `path`, or standard input for "-", in chunks, and gives each line to
// `each` as it is read, with its number (1 for the first): memory stays bounded whatever the
// file's size or its lines' length (kManifestLineMax). Pipes, FIFOs and process substitutions are
// read like files, waiting for their writer; a folder is refused. `interrupt` is asked between
// chunks and while it waits (at least ten times a second): true gives up with
// Failure::Kind::Cancelled. A failure to read after some lines were given is a failure all the
// same: the caller drops what it was given.
Expected<void> readManifestLines(const QString& path, const Interrupt& interrupt,
                                 const std::function<void(qint64 number, ManifestLine line)>& each);

// A name for a message, at most about 2 x `keep` bytes: a longer one keeps its first and last
// `keep` bytes around "...", cut between UTF-8 characters. Records keep the whole name.
QByteArray shortenedName(const QByteArray& name, qsizetype keep = 100);

} // namespace concordix
