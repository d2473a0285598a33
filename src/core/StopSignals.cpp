#include "StopSignals.h"

#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

namespace concordix {

namespace {

std::atomic<int> g_caught{0};
int g_pipe[2] = {-1, -1};
// Armed by the first stop signal once a command bounded its orderly end (boundOrderlyEnd): a
// thread held by something that never returns (a read the kernel will not end, a hung network
// file system) must not keep the program alive. When it fires, the program ends as on a second
// signal. A timer that signals, not a thread: no thread of the run's is spent on it.
timer_t g_orderlyEnd;
std::atomic<bool> g_bounded{false};
constexpr long kOrderlyEndNs = 900L * 1000 * 1000;

void armOrderlyEnd()
{
    itimerspec in {};
    in.it_value.tv_nsec = kOrderlyEndNs;
    ::timer_settime(g_orderlyEnd, 0, &in, nullptr); // async-signal-safe
}

void onOrderlyEndPassed(int)
{
    ::_exit(128 + g_caught.load());
}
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
    if (g_bounded.load())
        armOrderlyEnd();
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

void boundOrderlyEnd()
{
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction sa {};
        sa.sa_handler = onOrderlyEndPassed;
        ::sigemptyset(&sa.sa_mask);
        if (::sigaction(SIGALRM, &sa, nullptr) != 0)
            return;
        sigevent ev {};
        ev.sigev_notify = SIGEV_SIGNAL;
        ev.sigev_signo = SIGALRM;
        if (::timer_create(CLOCK_MONOTONIC, &ev, &g_orderlyEnd) != 0)
            return;
        g_bounded.store(true);
        // A signal that came before the bound was set is bounded too.
        if (g_caught.load() != 0)
            armOrderlyEnd();
    });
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
