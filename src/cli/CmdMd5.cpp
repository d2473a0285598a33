#include "Commands.h"

#include "core/Digest.h"
#include "core/PathCodec.h"

#include <cstdio>

namespace concordix::cli {

namespace {

const char kMd5Usage[] =
    "Usage: concordix-cli md5 FILE...\n"
    "\n"
    "Prints the MD5 digest of each FILE, one line per file, in the format of md5sum:\n"
    "32 lower-case hex digits, two spaces, the file name. A name holding a backslash, a\n"
    "line feed or a carriage return is escaped as md5sum does (the line then begins with a\n"
    "backslash), so `md5sum -c` accepts the output.\n"
    "\n"
    "A file that cannot be read is named on standard error; the other files are still\n"
    "printed and the exit status is 1.\n";

// md5sum's escaping (coreutils 9): "\" -> "\\", line feed -> "\n", carriage return -> "\r";
// the line then starts with "\".
QByteArray escapedName(const QByteArray& name, bool* escaped)
{
    *escaped = name.contains('\\') || name.contains('\n') || name.contains('\r');
    if (!*escaped)
        return name;
    QByteArray out;
    out.reserve(name.size() + 8);
    for (char c : name) {
        if (c == '\\')
            out.append("\\\\");
        else if (c == '\n')
            out.append("\\n");
        else if (c == '\r')
            out.append("\\r");
        else
            out.append(c);
    }
    return out;
}

} // namespace

int cmdMd5(const QStringList& args)
{
    QStringList files;
    bool options = true;
    for (const QString& a : args) {
        if (options && a == QLatin1String("--")) {
            options = false;
            continue;
        }
        if (options && (a == QLatin1String("--help") || a == QLatin1String("-h"))) {
            std::fputs(kMd5Usage, stdout);
            return 0;
        }
        if (options && a.startsWith(QLatin1Char('-')) && a.size() > 1) {
            std::fprintf(stderr, "concordix-cli md5: unknown option '%s'\n\n%s",
                         pathToNative(a).constData(), kMd5Usage);
            return 2;
        }
        files.append(a);
    }
    if (files.isEmpty()) {
        std::fprintf(stderr, "concordix-cli md5: no file named\n\n%s", kMd5Usage);
        return 2;
    }

    int status = 0;
    for (const QString& file : files) {
        auto digest = digestFile(file);
        if (!digest) {
            std::fflush(stdout);
            std::fprintf(stderr, "concordix-cli md5: %s: %s\n", pathToNative(file).constData(),
                         digest.failure().reason.toLocal8Bit().constData());
            status = 1;
            continue;
        }
        bool escaped = false;
        const QByteArray name = escapedName(pathToNative(file), &escaped);
        const QByteArray line = (escaped ? QByteArray("\\") : QByteArray())
                              + md5Hex(*digest, false).toLatin1() + "  " + name + "\n";
        std::fwrite(line.constData(), 1, std::size_t(line.size()), stdout);
    }
    return std::fflush(stdout) == 0 ? status : 1;
}

} // namespace concordix::cli
