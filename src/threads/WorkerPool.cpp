#include "threads/WorkerPool.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>

namespace qvk {
namespace {

constexpr int32_t kMaxThreads = 1024;
// How long a worker that has run out of tasks keeps looking for new ones before it sleeps. A call runs its
// sections back to back, separated only by its host calls (a tile's copies, progress), so a worker that
// spins through such a gap joins the next section at once instead of waiting to be woken.
constexpr auto kSpinTime = std::chrono::microseconds(200);
// Pauses before a waiting worker starts yielding its core, and before a caller sleeps.
constexpr int32_t kPauseSpins = 256;
constexpr int32_t kCallerSpins = 4096;
// Filter calls this thread is in (PoolCaller); while above 0 the thread is already counted busy.
thread_local int32_t callDepth = 0;

// A worker's scratch memory (WorkerScratch). Plain values, so that no thread-local destructor ties the library
// to a thread's exit: the worker frees the memory itself when it leaves the pool.
struct Scratch {
    bool worker = false;
    uint8_t* data = nullptr;
    int64_t size = 0;
};
thread_local Scratch scratch;
std::atomic<bool> failScratch{false};  // for tests

inline void CpuRelax() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// One parallel section's place in the pool. A caller takes a free slot, opens it, works on its tasks, closes
// it and waits until no helper is left in it; only then is the slot free again. Slots belong to the pool, not
// to a caller's stack, so a worker may look into any slot at any time.
// What every looking worker reads, what claiming threads write and what leaving helpers write lie on cache
// lines of their own, so that workers looking for work do not slow down those doing it.
struct alignas(64) Slot {
    std::atomic<bool> taken{false};
    // Odd while open. Every opening and closing counts on: a worker that saw an opening sees any later
    // change, so it never works on a section that is not the one it joined.
    std::atomic<uint32_t> sequence{0};
    std::atomic<int32_t> count{0};  // tasks of the section; read before joining, to skip one with none left
    // Written by the caller before the opening, read by helpers after it.
    SectionTask task = nullptr;
    const void* context = nullptr;
    alignas(64) std::atomic<int32_t> next{0};     // the next task to claim
    alignas(64) std::atomic<int32_t> helpers{0};  // workers inside; the section ends only at 0
    std::atomic<bool> callerWaits{false};
};

constexpr int32_t kSlots = 64;

int32_t CpusOfAffinityMask() noexcept {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    // A mask wider than the fixed set: count the online CPUs instead.
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<int32_t>(std::min<long>(online, kMaxThreads)) : 1;
}

// Read once per process: the value a host set before its first call counts, later changes do not.
int32_t ThreadsVariable() noexcept {
    static const int32_t threads = WorkerPoolTesting::ParseThreadsVariable(std::getenv("QVK_THREADS"));
    return threads;
}

class Pool {
public:
    constexpr Pool() = default;

    void Run(int32_t count, SectionTask task, const void* context, CallerStep callerStep, void* stepContext) noexcept;
    int32_t Limit() noexcept;
    void CallerEnters() noexcept { NoteBusy(busy_.fetch_add(1) + 1); }
    void CallerLeaves() noexcept { busy_.fetch_sub(1); }
    bool WorkersFree() noexcept {
        return busy_.load(std::memory_order_relaxed) < limit_.load(std::memory_order_relaxed);
    }
    // Stops and joins the workers. `final`: the library is going away, and no worker starts again.
    void Stop(bool final) noexcept;

    void BeforeFork() noexcept { pthread_mutex_lock(&mutex_); }
    void AfterForkInParent() noexcept { pthread_mutex_unlock(&mutex_); }
    void AfterForkInChild() noexcept;

    void SetTestLimit(int32_t threads) noexcept;
    void SetTestCreationLimit(int32_t creations) noexcept { testCreations_.store(creations); }
    int32_t Workers() noexcept { return workers_.load(std::memory_order_acquire); }
    int32_t TakePeakBusy() noexcept {
        trackPeak_.store(true);
        return peakBusy_.exchange(0);
    }

    static void* WorkerMain(void* pool) noexcept;

private:
    enum State : int32_t { kIdle, kRunning, kStopped };
    enum ForkHandlers : int32_t { kNotInstalled, kInstalling, kInstalled, kFailed };

    bool ForkHandlersInstalled() noexcept;
    bool EnsureStarted() noexcept;
    void StartLocked() noexcept;
    void WorkLoop() noexcept;
    // Joins an open section with tasks left, within the thread limit: the slot, or null.
    Slot* Join() noexcept;
    void Leave(Slot& slot) noexcept;
    bool MayJoin() noexcept;
    // Claims and runs tasks until none is left; a worker (`yields`) also stops when callers have pushed the
    // busy threads past the limit. The caller runs its step after each task, which may end the section.
    void Work(Slot& slot, bool yields, CallerStep callerStep = nullptr, void* stepContext = nullptr) noexcept;
    void NoteBusy(int32_t busy) noexcept;

    pthread_mutex_t mutex_ = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t wake_ = PTHREAD_COND_INITIALIZER;      // sleeping workers wait for sections here
    pthread_cond_t finished_ = PTHREAD_COND_INITIALIZER;  // callers wait here for their helpers to leave
    // Each on a line of its own: the busy count changes at every join and leave, which the others do not.
    alignas(64) std::atomic<int32_t> limit_{1};     // threads that compute at once, callers included
    alignas(64) std::atomic<int32_t> open_{0};      // open slots, for spinning workers
    alignas(64) std::atomic<int32_t> busy_{0};      // threads working on sections, callers included
    alignas(64) std::atomic<int32_t> sleeping_{0};  // workers waiting on `wake_`
    alignas(64) std::atomic<bool> trackPeak_{false};
    std::atomic<int32_t> state_{kIdle};
    std::atomic<int32_t> forkHandlers_{kNotInstalled};
    std::atomic<int32_t> workers_{0};
    std::atomic<bool> stopping_{false};
    std::atomic<int32_t> peakBusy_{0};
    std::atomic<int32_t> testLimit_{0};
    std::atomic<int32_t> testCreations_{-1};
    Slot slots_[kSlots];
    pthread_t threads_[kMaxThreads] = {};
};

// Constant-initialised, with a trivial destructor: usable from any thread at any time of the library's life,
// before every constructor and after every destructor of the library.
Pool pool;

// Stops the workers when the library is unloaded (dlclose) or the process exits, before the code they run
// goes away.
struct StopAtUnload {
    ~StopAtUnload() { pool.Stop(true); }
} stopAtUnload;

void* Pool::WorkerMain(void* self) noexcept {
    static_cast<Pool*>(self)->WorkLoop();
    return nullptr;
}

int32_t Pool::Limit() noexcept {
    if (!EnsureStarted()) return 1;
    return 1 + workers_.load(std::memory_order_acquire);
}

// A child of fork has only the forking thread: it drops the parent's workers and sections and starts a pool
// of its own when it needs one. The handlers are installed before the mutex is ever taken (fork holds its own
// lock while the handler takes the mutex, so the other order could deadlock), and without blocking: a thread
// that finds another installing them computes alone this time, as does any thread if they cannot be
// installed, since a child could otherwise inherit a pool whose workers it does not have.
bool Pool::ForkHandlersInstalled() noexcept {
    int32_t state = forkHandlers_.load(std::memory_order_acquire);
    if (state == kNotInstalled && forkHandlers_.compare_exchange_strong(state, kInstalling)) {
        const bool installed = pthread_atfork([] { pool.BeforeFork(); }, [] { pool.AfterForkInParent(); },
                                              [] { pool.AfterForkInChild(); }) == 0;
        state = installed ? kInstalled : kFailed;
        forkHandlers_.store(state, std::memory_order_release);
    }
    return state == kInstalled;
}

bool Pool::EnsureStarted() noexcept {
    if (state_.load(std::memory_order_acquire) == kIdle) {
        if (!ForkHandlersInstalled()) return false;
        pthread_mutex_lock(&mutex_);
        if (state_.load(std::memory_order_relaxed) == kIdle) StartLocked();
        pthread_mutex_unlock(&mutex_);
    }
    return state_.load(std::memory_order_acquire) == kRunning && workers_.load(std::memory_order_acquire) > 0;
}

void Pool::StartLocked() noexcept {
    const int32_t forced = testLimit_.load();
    const int32_t requested = ThreadsVariable();
    int32_t limit = CpusOfAffinityMask();
    if (requested > 0) limit = std::min(limit, requested);
    if (forced > 0) limit = forced;
    limit = std::clamp(limit, 1, kMaxThreads);

    // Workers take no signals: the host's handlers run on the host's own threads.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    const int32_t creations = testCreations_.load();
    int32_t created = 0;
    while (created < limit - 1) {
        if (creations >= 0 && created >= creations) break;
        if (pthread_create(&threads_[created], nullptr, &Pool::WorkerMain, this) != 0) break;
        ++created;
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);

    limit_.store(1 + created);
    workers_.store(created, std::memory_order_release);
    state_.store(kRunning, std::memory_order_release);
}

void Pool::Stop(bool final) noexcept {
    pthread_mutex_lock(&mutex_);
    const int32_t workers = workers_.load();
    stopping_.store(true);
    pthread_cond_broadcast(&wake_);
    pthread_mutex_unlock(&mutex_);
    // A worker finishes the tasks it has claimed and leaves; open sections are finished by their callers,
    // who claim every task that no worker took.
    for (int32_t i = 0; i < workers; ++i)
        pthread_join(threads_[i], nullptr);
    pthread_mutex_lock(&mutex_);
    stopping_.store(false);
    workers_.store(0);
    limit_.store(1);
    state_.store(final ? kStopped : kIdle);
    pthread_mutex_unlock(&mutex_);
}

void Pool::AfterForkInChild() noexcept {
    // The forking thread holds the mutex and is the only thread: the workers and the callers of other
    // threads are gone, and with them every section and every waiter.
    mutex_ = PTHREAD_MUTEX_INITIALIZER;
    wake_ = PTHREAD_COND_INITIALIZER;
    finished_ = PTHREAD_COND_INITIALIZER;
    for (Slot& slot : slots_) {
        slot.taken.store(false);
        slot.sequence.store((slot.sequence.load() | 1u) + 1u);
        slot.helpers.store(0);
        slot.callerWaits.store(false);
    }
    limit_.store(1);
    open_.store(0);
    busy_.store(callDepth > 0 ? 1 : 0);  // the forking thread, if it forked inside a call
    sleeping_.store(0);
    workers_.store(0);
    stopping_.store(false);
    forkHandlers_.store(kInstalled);  // these very handlers
    if (state_.load() != kStopped) state_.store(kIdle);
}

void Pool::SetTestLimit(int32_t threads) noexcept {
    // Set first: a call on another thread that restarts the pool after the stop starts it with this limit.
    testLimit_.store(std::max(0, threads));
    Stop(false);
}

void Pool::NoteBusy(int32_t busy) noexcept {
    // Kept for the tests only, once they ask: the peak is one more line that every joining worker would write.
    if (!trackPeak_.load(std::memory_order_relaxed)) return;
    int32_t peak = peakBusy_.load(std::memory_order_relaxed);
    while (busy > peak && !peakBusy_.compare_exchange_weak(peak, busy, std::memory_order_relaxed)) {
    }
}

void Pool::Run(int32_t count, SectionTask task, const void* context, CallerStep callerStep,
               void* stepContext) noexcept {
    if (count <= 0) return;
    Slot* slot = nullptr;
    if (count > 1 && EnsureStarted()) {
        for (Slot& candidate : slots_) {
            if (!candidate.taken.load(std::memory_order_relaxed) &&
                !candidate.taken.exchange(true, std::memory_order_acquire)) {
                slot = &candidate;
                break;
            }
        }
    }
    // One task, no workers, or more sections open at once than the pool has slots: the caller alone.
    if (slot == nullptr) {
        for (int32_t i = 0; i < count; ++i) {
            task(context, i);
            if (callerStep != nullptr && !callerStep(stepContext)) return;
        }
        return;
    }
    // The caller always works on its own section, whatever else is busy; inside a filter call it is counted
    // already.
    const bool counted = callDepth > 0;
    if (!counted) NoteBusy(busy_.fetch_add(1) + 1);
    slot->task = task;
    slot->context = context;
    slot->count.store(count, std::memory_order_relaxed);
    slot->next.store(0, std::memory_order_relaxed);
    slot->sequence.fetch_add(1);  // open
    open_.fetch_add(1);
    // Sleepers are woken only when one of them may join: while callers alone fill the limit (many host
    // threads each in a call of its own), woken workers could only spin beside them and take their cores.
    if (sleeping_.load() > 0 && busy_.load() < limit_.load()) {
        pthread_mutex_lock(&mutex_);
        pthread_cond_broadcast(&wake_);
        pthread_mutex_unlock(&mutex_);
    }

    Work(*slot, false, callerStep, stepContext);

    slot->sequence.fetch_add(1);  // closed: no worker joins any more
    open_.fetch_sub(1);
    if (!counted) busy_.fetch_sub(1);
    // Every task is claimed; those of the helpers end soon.
    for (int32_t spin = 0; spin < kCallerSpins && slot->helpers.load() > 0; ++spin)
        CpuRelax();
    if (slot->helpers.load() > 0) {
        slot->callerWaits.store(true);
        pthread_mutex_lock(&mutex_);
        while (slot->helpers.load() > 0)
            pthread_cond_wait(&finished_, &mutex_);
        pthread_mutex_unlock(&mutex_);
        slot->callerWaits.store(false);
    }
    slot->taken.store(false, std::memory_order_release);
}

void Pool::Work(Slot& slot, bool yields, CallerStep callerStep, void* stepContext) noexcept {
    for (;;) {
        if (yields && busy_.load(std::memory_order_relaxed) > limit_.load(std::memory_order_relaxed)) return;
        const int32_t index = slot.next.fetch_add(1, std::memory_order_relaxed);
        const int32_t count = slot.count.load(std::memory_order_relaxed);
        if (index >= count) return;
        slot.task(slot.context, index);
        if (callerStep != nullptr && !callerStep(stepContext)) {
            // No task begins after this: every later claim finds none left.
            slot.next.store(count, std::memory_order_relaxed);
            return;
        }
    }
}

// Sequentially consistent: a worker about to sleep counts itself sleeping and then looks again, while a
// caller opens its section and then looks for sleepers; one of the two sees the other.
bool TasksLeft(const Slot& slot) noexcept {
    return slot.next.load(std::memory_order_relaxed) < slot.count.load(std::memory_order_relaxed);
}

bool Pool::MayJoin() noexcept {
    return open_.load() > 0 && busy_.load() < limit_.load();
}

Slot* Pool::Join() noexcept {
    for (Slot& slot : slots_) {
        const uint32_t sequence = slot.sequence.load();
        if ((sequence & 1u) == 0) continue;
        // Every task claimed: joining would only hold up the caller's wait for its helpers.
        if (!TasksLeft(slot)) continue;
        // Within the limit only: callers count, and take part in their own sections whatever the count. One
        // read-modify-write each on the busy count and the helpers, since many workers join at once; several
        // callers may push the count past the limit for a moment, and a worker that sees it leaves in time.
        if (busy_.load(std::memory_order_relaxed) >= limit_.load(std::memory_order_relaxed)) return nullptr;
        const int32_t busy = busy_.fetch_add(1);
        if (busy >= limit_.load(std::memory_order_relaxed)) {
            busy_.fetch_sub(1);
            return nullptr;
        }
        slot.helpers.fetch_add(1);
        // Still the section whose opening was seen: its caller now waits for this helper before it ends.
        if (slot.sequence.load() == sequence && TasksLeft(slot)) {
            NoteBusy(busy + 1);
            return &slot;
        }
        busy_.fetch_sub(1);
        Leave(slot);
    }
    return nullptr;
}

void Pool::Leave(Slot& slot) noexcept {
    // The slot's caller may end the section as soon as the count reaches 0.
    if (slot.helpers.fetch_sub(1) == 1 && slot.callerWaits.load()) {
        pthread_mutex_lock(&mutex_);
        pthread_cond_broadcast(&finished_);
        pthread_mutex_unlock(&mutex_);
    }
}

void Pool::WorkLoop() noexcept {
    scratch.worker = true;
    struct FreeScratch {
        ~FreeScratch() {
            delete[] scratch.data;
            scratch = Scratch{};
        }
    } freeScratch;
    auto spinUntil = std::chrono::steady_clock::now() + kSpinTime;
    for (int32_t spin = 1; !stopping_.load(std::memory_order_relaxed); ++spin) {
        if (MayJoin()) {
            if (Slot* slot = Join()) {
                Work(*slot, true);
                busy_.fetch_sub(1);
                Leave(*slot);
                spinUntil = std::chrono::steady_clock::now() + kSpinTime;
                spin = 0;
                continue;
            }
        }
        // Nothing to join (an open section may have all its tasks claimed). A short spin, then yielding: on a
        // machine with more runnable threads than cores, a waiting worker must not keep a caller or a helper
        // in the middle of a task from running. With the limit full of busy threads there is nothing to wait
        // for nearby: such a worker sleeps at once.
        const bool full = busy_.load(std::memory_order_relaxed) >= limit_.load(std::memory_order_relaxed);
        if (!full && spin < kPauseSpins) {
            CpuRelax();
            continue;
        }
        if (!full) {
            sched_yield();
            if (std::chrono::steady_clock::now() < spinUntil) continue;
        }
        // Nothing to do for a while: sleep until a caller opens a section.
        pthread_mutex_lock(&mutex_);
        sleeping_.fetch_add(1);
        while (!stopping_.load() && !MayJoin())
            pthread_cond_wait(&wake_, &mutex_);
        sleeping_.fetch_sub(1);
        pthread_mutex_unlock(&mutex_);
        spinUntil = std::chrono::steady_clock::now() + kSpinTime;
        spin = 0;
    }
}

}  // namespace

void RunSection(int32_t count, SectionTask task, const void* context, CallerStep callerStep,
                void* stepContext) noexcept {
    pool.Run(count, task, context, callerStep, stepContext);
}

uint8_t* WorkerScratch(int64_t bytes) noexcept {
    if (!scratch.worker || bytes < 0 || failScratch.load(std::memory_order_relaxed)) return nullptr;
    if (bytes > scratch.size) {
        delete[] scratch.data;
        scratch.size = 0;
        // Room to grow a little, so that tiles of a slightly larger kernel reuse it.
        const int64_t size = bytes + bytes / 8;
        scratch.data = new (std::nothrow) uint8_t[static_cast<size_t>(size)];
        if (scratch.data != nullptr) scratch.size = size;
    }
    return scratch.data;
}

int32_t ThreadLimit() noexcept {
    return pool.Limit();
}

bool WorkersFree() noexcept {
    return pool.WorkersFree();
}

PoolCaller::PoolCaller() noexcept {
    if (callDepth++ == 0) pool.CallerEnters();
}

PoolCaller::~PoolCaller() {
    if (--callDepth == 0) pool.CallerLeaves();
}

void WorkerPoolTesting::SetThreadLimit(int32_t threads) noexcept {
    pool.SetTestLimit(threads);
}

void WorkerPoolTesting::FailThreadCreationAfter(int32_t creations) noexcept {
    pool.SetTestCreationLimit(creations);
}

void WorkerPoolTesting::FailWorkerScratch(bool fail) noexcept {
    failScratch.store(fail);
}

int32_t WorkerPoolTesting::WorkerCount() noexcept {
    return pool.Workers();
}

int32_t WorkerPoolTesting::TakePeakBusyThreads() noexcept {
    return pool.TakePeakBusy();
}

int32_t WorkerPoolTesting::ParseThreadsVariable(const char* value) noexcept {
    // Digits only, as many as there are; anything else (a sign, a space, a fraction, 0) asks for nothing.
    if (value == nullptr || *value == '\0') return 0;
    int64_t threads = 0;
    for (const char* c = value; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9') return 0;
        threads = std::min<int64_t>(threads * 10 + (*c - '0'), kMaxThreads);
    }
    return static_cast<int32_t>(threads);
}

}  // namespace qvk
