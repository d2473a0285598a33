#pragma once
// The option parser the commands share. A command declares its own options in a table; the
// spellings, --help / -h, the jobs option and the usage errors are the same for all of them:
//
//   --name, --name VALUE, --name=VALUE   long options (a flag takes no "=VALUE")
//   -a, -ab, -jVALUE, -j VALUE, -abjVALUE short options, grouped; one taking a value ends a group
//   -                                     an operand (standard input, where the command reads it)
//   --                                    every argument after it is an operand
//
// Options and operands may come in any order. The arguments are taken from left to right and
// the first one that cannot be taken decides the outcome, as does --help.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace concordix::cli {

// A command as its messages name it.
struct CommandLine
{
    const char* name;  // "md5": messages begin "concordix-cli md5: "
    const char* usage; // printed on standard output by --help and -h
    // A usage error is followed by the whole usage (on standard error) rather than by a line
    // pointing to --help.
    bool usageOnError = false;
    // An unknown short option is named by the whole argument it stands in ('-rx'), not by
    // itself ('-x').
    bool unknownNamesArgument = false;
};

struct Option
{
    const char* longName = nullptr; // without the leading "--"; nullptr: none
    char shortName = 0;             // 0: none
    const char* valueNoun = nullptr; // what the value is ("number"); nullptr: a flag
    // Takes the option (a flag gets an empty value); returns the usage error, empty when taken.
    std::function<QByteArray(const QString& value)> take;
};

// -r, --recursive and the like: sets *flag.
Option flagOption(const char* longName, char shortName, bool* flag);

// -j, --jobs N: 1 to 4096 threads.
Option jobsOption(int* jobs);

// Writes "concordix-cli NAME: WHAT" and the command's pointer to help on standard error and
// returns 2, the exit status of a bad call.
int usageError(const CommandLine& command, const QByteArray& what);

// Returns -1 when every option was taken (the operands appended to `operands` in order), else
// the exit status to leave with: 0 after --help, 2 after a usage error.
int parseOptions(const CommandLine& command, const QStringList& args,
                 const std::vector<Option>& options, QStringList* operands);

} // namespace concordix::cli
