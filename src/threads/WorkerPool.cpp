#include "threads/WorkerPool.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>

namespace qvk {
namespace {

constexpr int32_t kMaxThreads = 1024;
// How long a worker that has run out of tasks keeps looking for new ones before it sleeps. A call runs its
// sections back to back, separated only by its host calls (a tile's copies, progress), so a worker that
// spins through such a gap joins the next section at once instead of waiting to be woken.
constexpr auto kSpinTime = std::chrono::microseconds(200);

inline void CpuRelax() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// One parallel section, on the stack of the thread that runs it.
struct Section {
    SectionTask task;
    const void* context;
    int32_t count;
    std::atomic<int32_t> next{0};     // the next task to claim
    std::atomic<int32_t> helpers{0};  // workers working on it; it may end only at 0
    Section* later = nullptr;         // the next listed section
    bool listed = false;
};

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

    void Run(int32_t count, SectionTask task, const void* context) noexcept;
    int32_t Limit() noexcept;
    // Stops and joins the workers. `final`: the library is going away, and no worker starts again.
    void Stop(bool final) noexcept;

    void BeforeFork() noexcept { pthread_mutex_lock(&mutex_); }
    void AfterForkInParent() noexcept { pthread_mutex_unlock(&mutex_); }
    void AfterForkInChild() noexcept;

    void SetTestLimit(int32_t threads) noexcept;
    void SetTestCreationLimit(int32_t creations) noexcept { testCreations_.store(creations); }
    int32_t Workers() noexcept { return workers_.load(std::memory_order_acquire); }
    int32_t TakePeakBusy() noexcept { return peakBusy_.exchange(0); }

    static void* WorkerMain(void* pool) noexcept;

private:
    enum State : int32_t { kIdle, kRunning, kStopped };

    bool EnsureStarted() noexcept;
    void StartLocked() noexcept;
    void WorkLoop() noexcept;
    bool SpinForWork(std::chrono::steady_clock::time_point until) noexcept;
    Section* ClaimableLocked() noexcept;
    void UnlistLocked(Section& section) noexcept;
    // Claims and runs tasks until none is left; a worker (`yields`) also stops when callers have pushed the
    // busy threads past the limit.
    void Work(Section& section, bool yields) noexcept;
    void NoteBusy(int32_t busy) noexcept;
    void WakeForFreedThreadLocked() noexcept;

    pthread_mutex_t mutex_ = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t wake_ = PTHREAD_COND_INITIALIZER;      // sleeping workers wait for sections here
    pthread_cond_t finished_ = PTHREAD_COND_INITIALIZER;  // callers wait here for their helpers to leave
    Section* first_ = nullptr;                            // listed sections with tasks left, oldest first
    Section* last_ = nullptr;
    int32_t sleeping_ = 0;
    bool stopping_ = false;
    bool forkHandlersInstalled_ = false;
    std::atomic<int32_t> limit_{1};   // threads that compute at once, callers included
    std::atomic<int32_t> listed_{0};  // listed sections, for spinning workers
    std::atomic<int32_t> busy_{0};    // threads working on sections, callers included
    std::atomic<int32_t> state_{kIdle};
    std::atomic<int32_t> workers_{0};
    std::atomic<bool> stopRequested_{false};  // for spinning workers
    std::atomic<int32_t> peakBusy_{0};
    std::atomic<int32_t> testLimit_{0};
    std::atomic<int32_t> testCreations_{-1};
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

bool Pool::EnsureStarted() noexcept {
    const int32_t state = state_.load(std::memory_order_acquire);
    if (state == kIdle) {
        pthread_mutex_lock(&mutex_);
        if (state_.load(std::memory_order_relaxed) == kIdle) StartLocked();
        pthread_mutex_unlock(&mutex_);
    }
    return state_.load(std::memory_order_acquire) == kRunning && workers_.load(std::memory_order_acquire) > 0;
}

void Pool::StartLocked() noexcept {
    if (!forkHandlersInstalled_) {
        // A child of fork has only the forking thread: it drops the parent's workers and sections and starts
        // a pool of its own when it needs one.
        pthread_atfork([] { pool.BeforeFork(); }, [] { pool.AfterForkInParent(); }, [] { pool.AfterForkInChild(); });
        forkHandlersInstalled_ = true;
    }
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
    stopping_ = true;
    stopRequested_.store(true);
    pthread_cond_broadcast(&wake_);
    pthread_mutex_unlock(&mutex_);
    // A worker finishes the tasks it has claimed and leaves; sections still listed are finished by their
    // callers, who claim every task that no worker took.
    for (int32_t i = 0; i < workers; ++i)
        pthread_join(threads_[i], nullptr);
    pthread_mutex_lock(&mutex_);
    stopping_ = false;
    stopRequested_.store(false);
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
    first_ = last_ = nullptr;
    sleeping_ = 0;
    stopping_ = false;
    limit_.store(1);
    listed_.store(0);
    busy_.store(0);
    workers_.store(0);
    stopRequested_.store(false);
    if (state_.load() != kStopped) state_.store(kIdle);
}

void Pool::SetTestLimit(int32_t threads) noexcept {
    Stop(false);
    testLimit_.store(std::max(0, threads));
}

void Pool::NoteBusy(int32_t busy) noexcept {
    int32_t peak = peakBusy_.load(std::memory_order_relaxed);
    while (busy > peak && !peakBusy_.compare_exchange_weak(peak, busy, std::memory_order_relaxed)) {
    }
}

void Pool::Run(int32_t count, SectionTask task, const void* context) noexcept {
    if (count <= 0) return;
    if (count == 1 || !EnsureStarted()) {
        for (int32_t i = 0; i < count; ++i)
            task(context, i);
        return;
    }
    Section section;
    section.task = task;
    section.context = context;
    section.count = count;
    // The caller always works on its own section, whatever else is busy.
    NoteBusy(busy_.fetch_add(1) + 1);

    pthread_mutex_lock(&mutex_);
    section.listed = true;
    if (last_ != nullptr) {
        last_->later = &section;
    } else {
        first_ = &section;
    }
    last_ = &section;
    listed_.fetch_add(1);
    const int32_t wakeups = std::min(count - 1, sleeping_);
    for (int32_t i = 0; i < wakeups; ++i)
        pthread_cond_signal(&wake_);
    pthread_mutex_unlock(&mutex_);

    Work(section, false);

    pthread_mutex_lock(&mutex_);
    if (section.listed) UnlistLocked(section);
    busy_.fetch_sub(1);
    WakeForFreedThreadLocked();
    pthread_mutex_unlock(&mutex_);

    // Every task is claimed; those of the helpers end soon. No helper joins an unlisted section.
    for (int32_t spin = 0; spin < 4096 && section.helpers.load(std::memory_order_acquire) > 0; ++spin)
        CpuRelax();
    if (section.helpers.load(std::memory_order_acquire) > 0) {
        pthread_mutex_lock(&mutex_);
        while (section.helpers.load(std::memory_order_acquire) > 0)
            pthread_cond_wait(&finished_, &mutex_);
        pthread_mutex_unlock(&mutex_);
    }
}

void Pool::Work(Section& section, bool yields) noexcept {
    for (;;) {
        if (yields && busy_.load(std::memory_order_relaxed) > limit_.load(std::memory_order_relaxed)) return;
        const int32_t index = section.next.fetch_add(1, std::memory_order_relaxed);
        if (index >= section.count) {
            // The first to find no task left takes the section off the list, so that spinning workers stop
            // looking at it.
            if (index == section.count) {
                pthread_mutex_lock(&mutex_);
                if (section.listed) UnlistLocked(section);
                pthread_mutex_unlock(&mutex_);
            }
            return;
        }
        section.task(section.context, index);
    }
}

void Pool::UnlistLocked(Section& section) noexcept {
    Section* before = nullptr;
    for (Section* s = first_; s != &section; s = s->later)
        before = s;
    (before != nullptr ? before->later : first_) = section.later;
    if (last_ == &section) last_ = before;
    section.later = nullptr;
    section.listed = false;
    listed_.fetch_sub(1);
}

// A thread has left its section: a worker kept out by the thread limit may take its place.
void Pool::WakeForFreedThreadLocked() noexcept {
    if (first_ != nullptr && sleeping_ > 0) pthread_cond_signal(&wake_);
}

Section* Pool::ClaimableLocked() noexcept {
    while (first_ != nullptr && first_->next.load(std::memory_order_relaxed) >= first_->count)
        UnlistLocked(*first_);
    if (first_ == nullptr) return nullptr;
    // Within the limit only: callers count, and take part in their own sections whatever the count.
    int32_t busy = busy_.load();
    do {
        if (busy >= limit_.load()) return nullptr;
    } while (!busy_.compare_exchange_weak(busy, busy + 1));
    NoteBusy(busy + 1);
    return first_;
}

// True when a section may have tasks for this worker, false once `until` has passed.
bool Pool::SpinForWork(std::chrono::steady_clock::time_point until) noexcept {
    for (int32_t spin = 1;; ++spin) {
        if (stopRequested_.load(std::memory_order_relaxed)) return true;
        if (listed_.load(std::memory_order_relaxed) > 0 &&
            busy_.load(std::memory_order_relaxed) < limit_.load(std::memory_order_relaxed)) {
            return true;
        }
        CpuRelax();
        if (spin % 64 == 0 && std::chrono::steady_clock::now() > until) return false;
    }
}

void Pool::WorkLoop() noexcept {
    auto spinUntil = std::chrono::steady_clock::now() + kSpinTime;
    for (;;) {
        const bool spinning = SpinForWork(spinUntil);
        pthread_mutex_lock(&mutex_);
        Section* section = nullptr;
        while (!stopping_ && (section = ClaimableLocked()) == nullptr) {
            // A section that ran out of tasks a moment ago: keep spinning while the spin lasts.
            if (spinning) break;
            ++sleeping_;
            pthread_cond_wait(&wake_, &mutex_);
            --sleeping_;
        }
        if (stopping_) {
            pthread_mutex_unlock(&mutex_);
            return;
        }
        if (section == nullptr) {
            pthread_mutex_unlock(&mutex_);
            continue;
        }
        section->helpers.fetch_add(1, std::memory_order_relaxed);
        pthread_mutex_unlock(&mutex_);

        Work(*section, true);

        busy_.fetch_sub(1);
        // The section's caller may end it, and its memory, as soon as the count reaches 0: after that only
        // the pool is touched.
        if (section->helpers.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            pthread_mutex_lock(&mutex_);
            pthread_cond_broadcast(&finished_);
            pthread_mutex_unlock(&mutex_);
        }
        spinUntil = std::chrono::steady_clock::now() + kSpinTime;
    }
}

}  // namespace

void RunSection(int32_t count, SectionTask task, const void* context) noexcept {
    pool.Run(count, task, context);
}

int32_t ThreadLimit() noexcept {
    return pool.Limit();
}

void WorkerPoolTesting::SetThreadLimit(int32_t threads) noexcept {
    pool.SetTestLimit(threads);
}

void WorkerPoolTesting::FailThreadCreationAfter(int32_t creations) noexcept {
    pool.SetTestCreationLimit(creations);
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
