#include "StopSignals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

namespace concordix {

namespace {

std::atomic<int> g_caught{0};
int g_pipe[2] = {-1, -1};
static_assert(std::atomic<int>::is_always_lock_free, "read from a signal handler");

void onStopSignal(int signal)
{
    int none = 0;
    if (!g_caught.compare_exchange_strong(none, signal))
        ::_exit(128 + signal);
    const int saved = errno;
    const char byte = char(signal);
    if (g_pipe[1] >= 0)
        (void)!::write(g_pipe[1], &byte, 1);
    errno = saved;
}

} // namespace

int catchStopSignals()
{
    static std::once_flag once;
    std::call_once(once, [] {
        if (::pipe2(g_pipe, O_CLOEXEC) == 0)
            ::fcntl(g_pipe[1], F_SETFL, O_NONBLOCK);
        else
            g_pipe[0] = g_pipe[1] = -1;
        struct sigaction sa {};
        sa.sa_handler = onStopSignal;
        sa.sa_flags = SA_RESTART;
        ::sigemptyset(&sa.sa_mask);
        for (int s : {SIGINT, SIGTERM, SIGHUP})
            ::sigaddset(&sa.sa_mask, s);
        for (int s : {SIGINT, SIGTERM, SIGHUP}) {
            // A signal ignored when the program started (nohup, a background job) stays ignored.
            struct sigaction old {};
            if (::sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
                continue;
            ::sigaction(s, &sa, nullptr);
        }
        ::signal(SIGXFSZ, SIG_IGN);
    });
    return g_pipe[0];
}

int stopSignalCaught()
{
    return g_caught.load();
}

void holdStandardDescriptors()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        const int held = ::open("/dev/null", O_RDONLY); // the lowest free number: `fd`
        if (held >= 0 && held != fd)
            ::close(held);
    }
}

} // namespace concordix
