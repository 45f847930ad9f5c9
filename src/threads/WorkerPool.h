// The engine's one pool of worker threads, shared by every call of the process.
//
// A call's pixel work is cut into parallel sections: a number of independent tasks (bands of rows, strips of
// columns) that may run in any order and on any thread, followed by one barrier. The calling thread always
// works on its own section, so a call never waits for another call's work before its own begins; idle
// workers join in. Workers only compute on buffers the call already holds: every host call stays on the
// calling thread, outside the sections.
//
// The pool starts on the first section that is worth splitting. It has one thread fewer than the CPUs the
// process may run on (its affinity mask), capped by the environment variable QVK_THREADS (read once; 1 means
// no workers at all; a value that is not a positive integer is ignored). Threads that cannot be created
// leave fewer workers, never a failed call. A child process made by fork starts a pool of its own on its
// first section; unloading the library stops and joins the workers before its code goes away.
#ifndef QVK_WORKER_POOL_H
#define QVK_WORKER_POOL_H

#include <cstdint>

namespace qvk {

// Part `index` of a section's work. Tasks never throw and never call the host.
using SectionTask = void (*)(const void* context, int32_t index) noexcept;

// What the calling thread does after each task it has run: false ends the section early, after the tasks
// already begun (no further task begins).
using CallerStep = bool (*)(void* context) noexcept;

// Runs task(context, i) once for every i in [0, count) and returns when all of them have finished. The
// calling thread takes part; workers that are free, within the thread limit, take part too. Tasks are claimed
// in the order of their indices, so when one begins, every task before it has a thread that runs it. Safe
// from any number of threads at once; nothing is allocated. With a `callerStep`, the caller runs it after
// each of its tasks.
void RunSection(int32_t count, SectionTask task, const void* context, CallerStep callerStep = nullptr,
                void* stepContext = nullptr) noexcept;

// The same for a callable taking the task index.
template <typename Task>
void RunSection(int32_t count, const Task& task) noexcept {
    RunSection(
        count, [](const void* context, int32_t index) noexcept { (*static_cast<const Task*>(context))(index); }, &task);
}

// Memory of the worker thread running the current task, at least `bytes` long: kept for the worker's life and
// reused by its later tasks, so a call allocates nothing once every worker has had its share. Null on any
// thread that is not one of the pool's workers, and when the memory cannot be had.
uint8_t* WorkerScratch(int64_t bytes) noexcept;

// The most threads that compute at once: the calling thread and the workers. Starts the pool.
int32_t ThreadLimit() noexcept;

// A host thread inside a filter call, counted as busy for the whole call rather than only within its
// sections: between two passes it is still computing, and workers that joined the sections of many such
// callers would only take their cores. Nested scopes count once.
class PoolCaller {
public:
    PoolCaller() noexcept;
    ~PoolCaller();
    PoolCaller(const PoolCaller&) = delete;
    PoolCaller& operator=(const PoolCaller&) = delete;
};

// Whether a section opened now could get a worker: fewer threads than the limit are busy. While callers alone
// fill the limit (host threads each in a call of their own), sharing a pass out only costs them claims.
bool WorkersFree() noexcept;

// For tests only, never called by the shipped library and not exported from it. Sections running on other
// threads meanwhile are finished by their callers.
struct WorkerPoolTesting {
    // Stops the pool; its next start has `threads` threads (0: the affinity mask and QVK_THREADS decide).
    static void SetThreadLimit(int32_t threads) noexcept;
    // Thread creations after the first `creations` fail (a negative count: none fails). Applies from the next
    // start on.
    static void FailThreadCreationAfter(int32_t creations) noexcept;
    // Workers running now; 0 before the first start.
    static int32_t WorkerCount() noexcept;
    // The most threads ever busy in sections at once, callers included; reset to 0.
    static int32_t TakePeakBusyThreads() noexcept;
    // Every WorkerScratch from now on fails (true) or gets its memory again (false).
    static void FailWorkerScratch(bool fail) noexcept;
    // The thread count that QVK_THREADS asks for: 0 when it is not a positive integer.
    static int32_t ParseThreadsVariable(const char* value) noexcept;
};

}  // namespace qvk

#endif
