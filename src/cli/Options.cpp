/*
 * Turns a command's argument list into operands and calls on the option table, in one pass from
 * left to right. parseOptions finds the option for each spelling through byLongName or
 * byShortName, works out its value and hands it to the option's take callback, which writes into
 * the command's own variables. A callback answers with an error text, and usageError prints it and
 * gives status 2. Options taken before an error stay applied and operands already appended stay in
 * the list, so a result other than -1 means both may be incomplete.
 */
#include "Options.h"
#include "Records.h"

#include "core/FolderVerifier.h"
#include "core/PathCodec.h"

#include <cstdio>
#include <cstring>

namespace concordix::cli {

namespace {

// How `verify` compares, for its help: a note, nothing a user has to choose.
void printComparisonNote(const CommandLine& command)
{
    if (std::strcmp(command.name, "verify") != 0)
        return;
    // The shifts turn bytes into MiB (20) and KiB (10) and round down, so a constant that is not a
    // whole multiple would be shown too small. The casts match %llu whatever the constants' type.
    std::printf("\n"
                "How files are compared:\n"
                "  A copy of another size than its source differs without being read. A file of\n"
                "  %llu MiB or more is compared with its copy byte by byte by several threads at\n"
                "  once (a copy read from the device in %llu MiB pieces, a file read through the\n"
                "  page cache in %llu KiB ones), stopping at the first difference; smaller files\n"
                "  are compared by MD5 digests, many files at once. Either way \"equal\" means\n"
                "  the same bytes, and no digest is shown (md5 and check print them).\n",
                static_cast<unsigned long long>(kPairCompareBytes >> 20),
                static_cast<unsigned long long>(kPairChunkBytes >> 20),
                static_cast<unsigned long long>(kPairCachedPieceBytes >> 10));
}

QByteArray needsValue(const QByteArray& spelling, const Option& option)
{
    return "option '" + spelling + "' needs a " + option.valueNoun;
}

const Option* byLongName(const std::vector<Option>& options, const QString& name)
{
    for (const Option& option : options) {
        // Without the null test an option that has just a short name would compare as an empty
        // name and match "--=x", where nothing stands between the dashes and the sign.
        if (option.longName && name == QLatin1String(option.longName))
            return &option;
    }
    return nullptr;
}

const Option* byShortName(const std::vector<Option>& options, QChar c)
{
    for (const Option& option : options) {
        if (option.shortName != 0 && c == QLatin1Char(option.shortName))
            return &option;
    }
    return nullptr;
}

} // namespace

// The callback keeps the pointer, so the flag must outlive every use of the returned Option.
Option flagOption(const char* longName, char shortName, bool* flag)
{
    return {longName, shortName, nullptr, [flag](const QString&) {
                *flag = true;
                return QByteArray();
            }};
}

Option jobsOption(int* jobs)
{
    // A refused value leaves *jobs as it was: "-j0" gives the message for '0' and the caller's
    // default stands.
    return {"jobs", 'j', "number", [jobs](const QString& value) {
                if (parseJobs(value, jobs))
                    return QByteArray();
                return "'" + pathToNative(value) + "' is not a number of jobs (1 to 4096)";
            }};
}

int usageError(const CommandLine& command, const QByteArray& what)
{
    if (command.usageOnError)
        std::fprintf(stderr, "concordix-cli %s: %s\n\n%s", command.name, what.constData(),
                     command.usage);
    else
        std::fprintf(stderr, "concordix-cli %s: %s\nTry 'concordix-cli %s --help'.\n",
                     command.name, what.constData(), command.name);
    return 2;
}

int parseOptions(const CommandLine& command, const QStringList& args,
                 const std::vector<Option>& options, QStringList* operands)
{
    // Folds both outcomes into one number: -1 to go on, or the status to leave with, which is why
    // the callers test for >= 0.
    auto taken = [&](const Option& option, const QString& value) {
        const QByteArray error = option.take(value);
        return error.isEmpty() ? -1 : usageError(command, error);
    };
    bool optionsEnded = false;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& a = args.at(i);
        // An empty argument lands here too, since it does not start with a dash.
        if (optionsEnded || a == QLatin1String("-") || !a.startsWith(QLatin1Char('-'))) {
            operands->append(a);
            continue;
        }
        // Has to come before the test for the "--" prefix, which would look it up as an option
        // without a name. A second "--" is an operand, as optionsEnded is set by then.
        if (a == QLatin1String("--")) {
            optionsEnded = true;
            continue;
        }
        if (a == QLatin1String("--help")) {
            std::fputs(command.usage, stdout);
            printComparisonNote(command);
            return 0;
        }
        if (a.startsWith(QLatin1String("--"))) {
            const qsizetype equals = a.indexOf(QLatin1Char('='));
            // For "--jobs=4" the sign is at 6, so mid(2, 4) gives "jobs"; without a sign the
            // length -1 takes the rest of the argument.
            const Option* option = byLongName(options, a.mid(2, equals < 0 ? -1 : equals - 2));
            // A flag takes no value: "--flag=VALUE" is an option it does not know.
            if (!option || (!option->valueNoun && equals >= 0))
                return usageError(command, "unknown option '" + pathToNative(a) + "'");
            QString value;
            // "--jobs=" passes on an empty value instead of reaching for the next argument.
            // Without a sign the next argument is consumed whatever it looks like, so "--jobs
            // --help" tries "--help" as the number.
            if (option->valueNoun) {
                if (equals >= 0)
                    value = a.mid(equals + 1);
                else if (i + 1 < args.size())
                    value = args.at(++i);
                else
                    return usageError(command, needsValue("--" + QByteArray(option->longName), *option));
            }
            if (const int status = taken(*option, value); status >= 0)
                return status;
            continue;
        }
        // Walks a group letter by letter after the dash: "-rj4" with a flag r takes r, then j with
        // the value "4".
        for (qsizetype k = 1; k < a.size(); ++k) {
            const QChar c = a.at(k);
            // Tested before the table, so an entry with the short name h would not be reached.
            if (c == QLatin1Char('h')) {
                std::fputs(command.usage, stdout);
                printComparisonNote(command);
                return 0;
            }
            const Option* option = byShortName(options, c);
            if (!option) {
                const QByteArray named = command.unknownNamesArgument
                    ? pathToNative(a)
                    : "-" + pathToNative(QString(c));
                return usageError(command, "unknown option '" + named + "'");
            }
            if (!option->valueNoun) {
                if (const int status = taken(*option, QString()); status >= 0)
                    return status;
                continue;
            }
            // What follows the letter is the value as it stands: "-j4" gives "4", and "-j=4" gives
            // "=4", which parseJobs refuses.
            QString value = a.mid(k + 1);
            if (value.isEmpty()) {
                if (i + 1 >= args.size())
                    return usageError(command, needsValue(QByteArray("-") + option->shortName, *option));
                value = args.at(++i);
            }
            if (const int status = taken(*option, value); status >= 0)
                return status;
            // The value used up the rest of the argument, so its characters must not be read as
            // further options.
            break;
        }
    }
    return -1;
}

} // namespace concordix::cli
