#pragma once
// The one synchronous hand-over from a worker thread to the user-interface thread, and the
// bookkeeping that lets the application leave while workers still run.
//
// onUiThread(f) runs f on the user-interface thread and returns when it has run; on that thread
// it simply calls f. Once the application has left its event loop (closeUiHandOver()), nothing
// would ever run a queued call again, so a hand-over waiting then, or asked for later, is
// abandoned: f does not run and onUiThread returns false. A worker therefore never blocks the
// exit; it just finds that its remaining user-interface steps did not happen.

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>

namespace concordix {

namespace handover_detail {

struct Pending
{
    bool started = false;   // the user-interface thread has begun running the call
    bool done = false;      // the call has returned (or thrown)
    bool abandoned = false; // the call will never run
};

struct State
{
    std::mutex mutex;
    std::condition_variable changed;
    bool closed = false;
    std::set<std::shared_ptr<Pending>> pending;
    int liveWorkers = 0;
};

// Never destroyed: workers may still consult it while static destructors run at process end.
inline State& state()
{
    static State* s = new State;
    return *s;
}

} // namespace handover_detail

inline bool isUiThread()
{
    const QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

// True once the application has stopped running queued calls.
inline bool uiHandOverClosed()
{
    auto& s = handover_detail::state();
    std::lock_guard lock(s.mutex);
    return s.closed;
}

// Called on the user-interface thread when its event loop has ended for good: every waiting
// hand-over is abandoned and every later one returns at once.
inline void closeUiHandOver()
{
    auto& s = handover_detail::state();
    {
        std::lock_guard lock(s.mutex);
        s.closed = true;
        for (const auto& p : s.pending) {
            if (!p->started)
                p->abandoned = true;
        }
    }
    s.changed.notify_all();
}

// Runs f on the user-interface thread and waits for it. Returns false when f did not run because
// the application is leaving. An exception thrown by f is reported on the user-interface thread
// (the application's error report); the worker is released all the same.
template <class F>
bool onUiThread(F&& f)
{
    using namespace handover_detail;
    if (isUiThread()) {
        f();
        return true;
    }
    auto& s = state();
    auto pending = std::make_shared<Pending>();
    {
        std::lock_guard lock(s.mutex);
        QCoreApplication* app = QCoreApplication::instance();
        if (s.closed || !app)
            return false;
        s.pending.insert(pending);
        // `f` lives on this thread's stack until we return, and we return only once the call has
        // finished or can no longer start, so capturing it by reference is safe.
        QMetaObject::invokeMethod(
            app,
            [pending, &f] {
                auto& st = state();
                {
                    std::lock_guard l(st.mutex);
                    if (pending->abandoned)
                        return;
                    pending->started = true;
                }
                struct Finish
                {
                    std::shared_ptr<Pending> p;
                    ~Finish()
                    {
                        auto& st = state();
                        {
                            std::lock_guard l(st.mutex);
                            p->done = true;
                        }
                        st.changed.notify_all();
                    }
                } finish{pending};
                f();
            },
            Qt::QueuedConnection);
    }
    std::unique_lock lock(s.mutex);
    s.changed.wait(lock, [&] { return pending->done || pending->abandoned; });
    s.pending.erase(pending);
    return pending->done;
}

// Starts a worker thread that deletes itself when it ends, at normal priority, and counts it as
// live until its run() has returned, so that leaving the application can give it a moment.
inline void startWorker(QThread* worker)
{
    auto& s = handover_detail::state();
    {
        std::lock_guard lock(s.mutex);
        ++s.liveWorkers;
    }
    // finished is emitted on the worker's own thread, after run() has returned.
    QObject::connect(
        worker, &QThread::finished, worker,
        [] {
            auto& st = handover_detail::state();
            {
                std::lock_guard l(st.mutex);
                --st.liveWorkers;
            }
            st.changed.notify_all();
        },
        Qt::DirectConnection);
    QObject::connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    worker->start(QThread::NormalPriority);
}

inline int liveWorkers()
{
    auto& s = handover_detail::state();
    std::lock_guard lock(s.mutex);
    return s.liveWorkers;
}

// Waits at most `timeout` for every worker started with startWorker() to end; true when none runs.
inline bool waitForWorkers(std::chrono::milliseconds timeout)
{
    auto& s = handover_detail::state();
    std::unique_lock lock(s.mutex);
    return s.changed.wait_for(lock, timeout, [&] { return s.liveWorkers == 0; });
}

} // namespace concordix
