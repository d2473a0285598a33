// What the system calls for one small file cost, in processor time, by the sequence a reader
// makes for it (bench/verify.sh, workload (m)): the least any reader does (open, read, close),
// what rsync -c does for each file on each side (a look by name first), and the checks a
// verification makes before it trusts what it read: the look, an open that cannot leave the root
// nor follow a link, the shared lock a writer's exclusive lock refuses, the read, a stat of the
// descriptor after the read (the same file, unchanged) and the close. The checks alone, one call
// at a time, set the floor that the verifier's batched reading starts from.
//
//   bench_per_file_cost TREE FOLDERS ROUNDS
//
// TREE holds folders of small files (d000/f0000, ...); the first FOLDERS folders are read, each
// sequence in turn, ROUNDS times, and the median of each is printed as "name microseconds" per
// file, one line each, for the script to read. The page cache is warm after the first pass.
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

enum Step : unsigned {
    Look = 1,    // statx by name, relative to the root, no link followed
    Beneath = 2, // openat2 RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS in place of openat
    Lock = 4,    // flock(LOCK_SH | LOCK_NB)
    After = 8,   // statx of the descriptor after the read
};

struct Sequence
{
    const char* name;
    unsigned steps;
};

constexpr Sequence kSequences[] = {
    {"open-read-close", 0},
    {"rsync-c", Look},
    {"look-lock", Look | Lock},
    {"look-after", Look | After},
    {"checks", Look | Beneath | Lock | After},
};

double processorSeconds()
{
    rusage u {};
    ::getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The files' paths relative to the tree, folder by folder in the order listed.
std::vector<std::string> listFiles(int root, int folders)
{
    std::vector<std::string> files;
    std::vector<std::string> names;
    DIR* top = ::fdopendir(::openat(root, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!top)
        return files;
    while (const dirent* e = ::readdir(top)) {
        if (e->d_name[0] != '.')
            names.emplace_back(e->d_name);
    }
    ::closedir(top);
    std::sort(names.begin(), names.end());
    if (int(names.size()) > folders)
        names.resize(std::size_t(folders));
    for (const std::string& folder : names) {
        DIR* dir = ::fdopendir(::openat(root, folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!dir)
            continue;
        while (const dirent* e = ::readdir(dir)) {
            if (e->d_type == DT_REG)
                files.push_back(folder + '/' + e->d_name);
        }
        ::closedir(dir);
    }
    return files;
}

// Processor seconds per file for one pass of `steps` over `files`; negative when a call failed.
double pass(int root, const std::vector<std::string>& files, unsigned steps)
{
    open_how how {};
    how.flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    constexpr unsigned kMask = STATX_TYPE | STATX_MODE | STATX_INO | STATX_SIZE | STATX_MTIME | STATX_CTIME;
    static char buffer[1 << 16];
    const double start = processorSeconds();
    for (const std::string& file : files) {
        struct statx look {};
        if ((steps & Look) && ::statx(root, file.c_str(), AT_SYMLINK_NOFOLLOW, kMask, &look) != 0)
            return -1;
        const int fd = (steps & Beneath) ? int(::syscall(SYS_openat2, root, file.c_str(), &how, sizeof how))
                                         : ::openat(root, file.c_str(), int(how.flags));
        if (fd < 0)
            return -1;
        bool ok = !(steps & Lock) || ::flock(fd, LOCK_SH | LOCK_NB) == 0;
        ok = ok && ::read(fd, buffer, sizeof buffer) >= 0;
        struct statx after {};
        ok = ok && (!(steps & After) || ::statx(fd, "", AT_EMPTY_PATH, kMask, &after) == 0);
        ::close(fd);
        if (!ok)
            return -1;
    }
    return (processorSeconds() - start) / double(files.size());
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s TREE FOLDERS ROUNDS\n", argv[0]);
        return 2;
    }
    const int root = ::open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root < 0) {
        std::perror(argv[1]);
        return 1;
    }
    const std::vector<std::string> files = listFiles(root, std::atoi(argv[2]));
    const int rounds = std::max(1, std::atoi(argv[3]));
    if (files.empty()) {
        std::fprintf(stderr, "%s: no files\n", argv[1]);
        return 1;
    }
    constexpr std::size_t kCount = sizeof kSequences / sizeof kSequences[0];
    std::vector<double> times[kCount];
    pass(root, files, 0); // warms the page cache and the dentries
    // In turn, round by round, so that a drift of the machine's speed touches every sequence.
    for (int r = 0; r < rounds; ++r) {
        for (std::size_t i = 0; i < kCount; ++i) {
            const double t = pass(root, files, kSequences[i].steps);
            if (t < 0) {
                std::perror(kSequences[i].name);
                return 1;
            }
            times[i].push_back(t);
        }
    }
    std::printf("files %zu\n", files.size());
    for (std::size_t i = 0; i < kCount; ++i) {
        std::sort(times[i].begin(), times[i].end());
        std::printf("%s %.2f\n", kSequences[i].name, times[i][times[i].size() / 2] * 1e6);
    }
    return 0;
}
