// concordix-cli: the command-line companion of Concordix.

#include "Commands.h"

#include "core/PathCodec.h"
#include "core/StopSignals.h"

#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>
#include <cstdlib>
#include <exception>

namespace {

const char kUsage[] =
    "Usage: concordix-cli COMMAND [OPTIONS] ARGUMENTS\n"
    "\n"
    "Checks that copied files are faithful, by MD5 digest.\n"
    "\n"
    "Commands:\n"
    "  md5 [-r] PATH...            print the MD5 digest of each file in md5sum's format\n"
    "                              (with -r: every file under each folder), so that\n"
    "                              `check` or `md5sum -c` can check them later\n"
    "  check MANIFEST...           check files against the digests a manifest lists\n"
    "                              (md5sum's or BSD lines), relative to a folder (-C DIR)\n"
    "  verify SOURCE_DIR DEST_DIR  compare every file under SOURCE_DIR with the file at the\n"
    "                              same relative path under DEST_DIR\n"
    "\n"
    "Run `concordix-cli COMMAND --help` for the options of a command.\n"
    "\n"
    "Exit status: 0 all good, 1 something differs or could not be read, 2 the command could\n"
    "not run (bad arguments, missing folder).\n";

// What Qt cannot go on without (a thread's wake-up pipe when descriptors run out, say) is a limit
// of the machine, not a fault of ours: the documented exit status 2 with Qt's words, never the
// abort that qFatal would end in. Other messages go to stderr as Qt writes them.
void reportQtMessage(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type != QtFatalMsg) {
        std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
        return;
    }
    std::fprintf(stderr, "concordix-cli: %s\n", message.toLocal8Bit().constData());
    std::fputs("concordix-cli: the machine's limits were reached (open files, processes or "
               "memory); nothing more was done\n", stderr);
    std::fflush(stderr);
    std::_Exit(2);
}

// An exception nobody caught (a thread the system would not start) ends the run the same way.
[[noreturn]] void reportUncaught()
{
    const char* what = "an unexpected failure";
    try {
        if (std::exception_ptr e = std::current_exception())
            std::rethrow_exception(e);
    } catch (const std::exception& e) {
        what = e.what();
    } catch (...) {
    }
    std::fprintf(stderr, "concordix-cli: stopped: %s\n", what);
    std::fflush(stderr);
    std::_Exit(2);
}

} // namespace

int main(int argc, char** argv)
{
    concordix::holdStandardDescriptors();
    // The command line runs no GLib main loop; without GLib's dispatcher, running out of
    // descriptors while Qt starts is a Qt message (handled above) instead of GLib's SIGTRAP.
    qputenv("QT_NO_GLIB", "1");
    qInstallMessageHandler(reportQtMessage);
    std::set_terminate(reportUncaught);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("concordix-cli"));
    QCoreApplication::setApplicationVersion(QStringLiteral(CONCORDIX_VERSION));

    // Arguments are taken as raw bytes through the path codec: a file name need not be UTF-8.
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args.append(concordix::pathFromNative(QByteArray(argv[i])));

    if (args.isEmpty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const QString command = args.takeFirst();
    if (command == QLatin1String("--help") || command == QLatin1String("-h")
        || command == QLatin1String("help")) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (command == QLatin1String("--version")) {
        std::printf("concordix-cli %s\n", CONCORDIX_VERSION);
        return 0;
    }
    if (command == QLatin1String("md5"))
        return concordix::cli::cmdMd5(args);
    if (command == QLatin1String("verify"))
        return concordix::cli::cmdVerify(args);
    if (command == QLatin1String("check"))
        return concordix::cli::cmdCheck(args);

    std::fprintf(stderr, "concordix-cli: unknown command '%s'\n\n%s",
                 concordix::pathToNative(command).constData(), kUsage);
    return 2;
}
