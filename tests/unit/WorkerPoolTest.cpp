// The worker pool: every task of a section runs once whatever the thread limit, the limit holds with many
// callers, a call never waits for another's work before its own begins, failed thread creation leaves fewer
// workers, and QVK_THREADS is parsed as a positive integer or ignored. Meant to run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "threads/Bands.h"
#include "threads/NeighbourPasses.h"
#include "threads/WorkerPool.h"

namespace {

using qvk::WorkerPoolTesting;

// Sets the pool's thread limit for one test and restores the automatic one afterwards.
class ThreadLimitScope {
public:
    explicit ThreadLimitScope(int32_t threads) { WorkerPoolTesting::SetThreadLimit(threads); }
    ~ThreadLimitScope() {
        WorkerPoolTesting::FailThreadCreationAfter(-1);
        WorkerPoolTesting::SetThreadLimit(0);
    }
    ThreadLimitScope(const ThreadLimitScope&) = delete;
    ThreadLimitScope& operator=(const ThreadLimitScope&) = delete;
};

// Runs a section of `count` tasks and answers how often each ran.
std::vector<int32_t> RunCounting(int32_t count) {
    std::unique_ptr<std::atomic<int32_t>[]> runs(new std::atomic<int32_t>[static_cast<size_t>(count)]);
    for (int32_t i = 0; i < count; ++i)
        runs[i] = 0;
    qvk::RunSection(count, [&](int32_t index) noexcept { runs[index].fetch_add(1); });
    std::vector<int32_t> counts;
    for (int32_t i = 0; i < count; ++i)
        counts.push_back(runs[i].load());
    return counts;
}

TEST(WorkerPool, EveryTaskRunsOnceAtEveryThreadLimit) {
    for (int32_t limit : {1, 2, 3, 7, 0}) {
        ThreadLimitScope scope(limit);
        for (int32_t count : {0, 1, 2, 5, 64, 1000}) {
            SCOPED_TRACE("limit " + std::to_string(limit) + ", " + std::to_string(count) + " tasks");
            EXPECT_EQ(RunCounting(count), std::vector<int32_t>(static_cast<size_t>(count), 1));
        }
        if (limit > 0) {
            EXPECT_EQ(WorkerPoolTesting::WorkerCount(), limit - 1);
            EXPECT_EQ(qvk::ThreadLimit(), limit);
        }
    }
}

TEST(WorkerPool, ALimitOfOneRunsEveryTaskOnTheCallingThread) {
    ThreadLimitScope scope(1);
    const std::thread::id caller = std::this_thread::get_id();
    std::atomic<int32_t> elsewhere{0};
    qvk::RunSection(500, [&](int32_t) noexcept { elsewhere += std::this_thread::get_id() != caller; });
    EXPECT_EQ(elsewhere.load(), 0);
    EXPECT_EQ(WorkerPoolTesting::WorkerCount(), 0);
}

TEST(WorkerPool, WorkersTakePartInASection) {
    ThreadLimitScope scope(4);
    // Tasks that wait for one another can only all finish when several threads run them.
    std::atomic<int32_t> arrived{0};
    std::mutex idsMutex;
    std::set<std::thread::id> ids;
    qvk::RunSection(4, [&](int32_t) noexcept {
        arrived.fetch_add(1);
        while (arrived.load() < 4)
            std::this_thread::yield();
        std::lock_guard<std::mutex> lock(idsMutex);
        ids.insert(std::this_thread::get_id());
    });
    EXPECT_EQ(ids.size(), 4u);
}

TEST(WorkerPool, FailedThreadCreationLeavesFewerWorkers) {
    ThreadLimitScope scope(8);
    WorkerPoolTesting::FailThreadCreationAfter(2);
    WorkerPoolTesting::SetThreadLimit(8);  // restart with the failing creations
    EXPECT_EQ(RunCounting(300), std::vector<int32_t>(300, 1));
    EXPECT_EQ(WorkerPoolTesting::WorkerCount(), 2);
    EXPECT_EQ(qvk::ThreadLimit(), 3);

    WorkerPoolTesting::FailThreadCreationAfter(0);
    WorkerPoolTesting::SetThreadLimit(8);
    EXPECT_EQ(RunCounting(300), std::vector<int32_t>(300, 1));
    EXPECT_EQ(WorkerPoolTesting::WorkerCount(), 0);
}

// Many host threads, each running sections of its own: every task runs once. Workers join only while fewer
// threads than the limit compute, callers counted; a caller always works on its own section, so several
// callers may pass the limit, by their own number at most.
TEST(WorkerPool, ManyCallersShareThePoolWithinTheLimit) {
    constexpr int32_t kLimit = 5;
    ThreadLimitScope scope(kLimit);
    for (int32_t callers : {1, 3, 16}) {
        SCOPED_TRACE(std::to_string(callers) + " callers");
        WorkerPoolTesting::TakePeakBusyThreads();
        std::atomic<int32_t> wrong{0};
        std::vector<std::thread> threads;
        for (int32_t t = 0; t < callers; ++t) {
            threads.emplace_back([&, t] {
                for (int32_t round = 0; round < 40; ++round) {
                    const int32_t count = 1 + (t * 7 + round * 13) % 50;
                    if (RunCounting(count) != std::vector<int32_t>(static_cast<size_t>(count), 1)) ++wrong;
                }
            });
        }
        for (std::thread& thread : threads)
            thread.join();
        EXPECT_EQ(wrong.load(), 0);
        const int32_t peak = WorkerPoolTesting::TakePeakBusyThreads();
        if (callers == 1) {
            EXPECT_LE(peak, kLimit);
        } else {
            EXPECT_LE(peak, kLimit - 1 + callers);
        }
    }
}

// A section whose tasks hold every thread of the pool does not hold up another caller: it runs its own tasks.
TEST(WorkerPool, ACallNeverWaitsForAnotherCallsWork) {
    constexpr int32_t kLimit = 4;
    ThreadLimitScope scope(kLimit);
    std::atomic<bool> release{false};
    std::atomic<int32_t> holding{0};
    std::thread holder([&] {
        qvk::RunSection(kLimit, [&](int32_t) noexcept {
            holding.fetch_add(1);
            while (!release.load())
                std::this_thread::yield();
        });
    });
    // Wait until the holder's caller and every worker are inside its tasks.
    while (holding.load() < kLimit)
        std::this_thread::yield();
    EXPECT_EQ(RunCounting(200), std::vector<int32_t>(200, 1));
    release = true;
    holder.join();
}

TEST(WorkerPool, BandsCoverEveryUnitOnceInOrder) {
    ThreadLimitScope scope(7);
    struct Case {
        int32_t units;
        int64_t unitWork;
        int32_t granule;
    };
    for (const Case& c : {Case{0, 1000000, 1}, Case{1, 1000000, 1}, Case{5, 1, 1}, Case{1000, 1000000, 1},
                          Case{1001, 1000000, 4}, Case{3, 1000000, 8}, Case{262, 3000, 2}}) {
        SCOPED_TRACE(std::to_string(c.units) + " units of " + std::to_string(c.unitWork) + ", granule " +
                     std::to_string(c.granule));
        const qvk::Bands bands = qvk::CutIntoBands(c.units, c.unitWork, c.granule);
        ASSERT_GE(bands.count, 1);
        EXPECT_LE(bands.count, std::max(1, c.units));
        EXPECT_EQ(bands.Begin(0), 0);
        EXPECT_EQ(bands.End(bands.count - 1), c.units);
        for (int32_t b = 0; b < bands.count; ++b) {
            EXPECT_LE(bands.Begin(b), bands.End(b));
            if (b + 1 < bands.count) {
                EXPECT_EQ(bands.End(b) % c.granule, 0);
            }
        }
    }
    // Work too small to share is one band, and does not start the pool.
    WorkerPoolTesting::SetThreadLimit(7);
    EXPECT_EQ(qvk::CutIntoBands(100, qvk::kMinimumBandWork / 200).count, 1);
    EXPECT_EQ(WorkerPoolTesting::WorkerCount(), 0);
    EXPECT_GT(qvk::CutIntoBands(1000, qvk::kMinimumBandWork).count, 1);
}

// Strips of whole granules (the last takes the rest) and bands no shorter than asked, together one task per
// (strip, band): every grid cell lies in exactly one task.
TEST(WorkerPool, StripsAndBandsCoverEveryCellOnce) {
    ThreadLimitScope scope(7);
    struct Case {
        int32_t columns, granule, rows, minimumRows;
        int64_t unitWork;
    };
    for (const Case& c :
         {Case{768, 64, 256, 32, 17}, Case{256, 64, 256, 32, 17}, Case{100, 64, 256, 12, 7}, Case{63, 64, 9, 80, 41},
          Case{1500, 64, 3, 12, 7}, Case{0, 64, 10, 2, 7}, Case{768, 64, 256, 32, 1}}) {
        SCOPED_TRACE(std::to_string(c.columns) + " x " + std::to_string(c.rows));
        const qvk::StripsAndBands tasks =
            qvk::CutIntoStripsAndBands(c.columns, c.granule, c.rows, c.minimumRows, c.unitWork);
        ASSERT_GE(tasks.Count(), 1);
        std::vector<int32_t> cells(static_cast<size_t>(c.columns) * c.rows, 0);
        for (int32_t t = 0; t < tasks.Count(); ++t) {
            if (tasks.EndColumn(t) < c.columns) {
                EXPECT_EQ(tasks.EndColumn(t) % c.granule, 0);
                EXPECT_GE(tasks.EndColumn(t) - tasks.FirstColumn(t), c.granule);
            }
            if (tasks.bands.count > 1) {
                EXPECT_GE(tasks.EndRow(t) - tasks.FirstRow(t), c.minimumRows);
            }
            for (int32_t y = tasks.FirstRow(t); y < tasks.EndRow(t); ++y)
                for (int32_t x = tasks.FirstColumn(t); x < tasks.EndColumn(t); ++x)
                    ++cells[static_cast<size_t>(y) * c.columns + x];
        }
        EXPECT_EQ(cells, std::vector<int32_t>(cells.size(), 1));
    }
    // Work too small to share is one task.
    EXPECT_EQ(qvk::CutIntoStripsAndBands(100, 64, 100, 12, 1).Count(), 1);
}

// A three-point stencil run pass after pass between two buffers, as the spot filter's blur is: bands that wait
// only for their neighbours of the pass before give the serial result, and every pass is reported once, in
// order, after all its bands. A report that throws ends the run with that exception and no later report.
TEST(WorkerPool, NeighbourPassesGiveTheSerialResultAndReportInOrder) {
    constexpr int32_t kPasses = 20;
    constexpr int32_t kUnits = 111;
    const auto stencil = [](const std::vector<uint64_t>& in, std::vector<uint64_t>& out, int32_t begin, int32_t end) {
        for (int32_t i = begin; i < end; ++i)
            out[i] = (i > 0 ? in[i - 1] * 3 : 0) + in[i] * 5 + (i + 1 < kUnits ? in[i + 1] * 7 : 0) + 1;
    };
    std::vector<uint64_t> initial(kUnits);
    for (int32_t i = 0; i < kUnits; ++i)
        initial[i] = uint64_t{7919} * i;
    std::vector<uint64_t> serial = initial, other(kUnits);
    for (int32_t pass = 0; pass < kPasses; ++pass) {
        stencil(serial, other, 0, kUnits);
        serial.swap(other);
    }

    for (int32_t limit : {1, 3, 7, 0}) {
        for (int32_t bands : {1, 2, 37, kUnits}) {
            SCOPED_TRACE("limit " + std::to_string(limit) + ", " + std::to_string(bands) + " bands");
            ThreadLimitScope scope(limit);
            std::vector<uint64_t> buffers[2] = {initial, std::vector<uint64_t>(kUnits)};
            std::vector<int32_t> reports;
            qvk::RunNeighbourPasses(
                kPasses, qvk::Bands{bands, kUnits, 1},
                [&](int32_t pass, int32_t begin, int32_t end) noexcept {
                    stencil(buffers[pass % 2], buffers[1 - pass % 2], begin, end);
                },
                [&](int32_t pass) { reports.push_back(pass); });
            EXPECT_EQ(buffers[kPasses % 2], serial);
            std::vector<int32_t> inOrder(kPasses);
            for (int32_t pass = 0; pass < kPasses; ++pass)
                inOrder[pass] = pass;
            EXPECT_EQ(reports, inOrder);

            reports.clear();
            EXPECT_THROW(qvk::RunNeighbourPasses(
                             kPasses, qvk::Bands{bands, kUnits, 1},
                             [&](int32_t pass, int32_t begin, int32_t end) noexcept {
                                 stencil(buffers[pass % 2], buffers[1 - pass % 2], begin, end);
                             },
                             [&](int32_t pass) {
                                 reports.push_back(pass);
                                 if (pass == 5) throw std::runtime_error("cancelled");
                             }),
                         std::runtime_error);
            EXPECT_EQ(reports, std::vector<int32_t>(inOrder.begin(), inOrder.begin() + 6));
        }
    }
}

TEST(WorkerPool, ThreadsVariableIsAPositiveIntegerOrIgnored) {
    struct Case {
        const char* value;
        int32_t threads;
    };
    for (const Case& c :
         {Case{"4", 4}, Case{"1", 1}, Case{"15", 15}, Case{"007", 7}, Case{"99999999999999999999", 1024}, Case{"0", 0},
          Case{"", 0}, Case{nullptr, 0}, Case{"-2", 0}, Case{"+3", 0}, Case{" 3", 0}, Case{"3 ", 0}, Case{"2.5", 0},
          Case{"four", 0}, Case{"4x", 0}}) {
        EXPECT_EQ(WorkerPoolTesting::ParseThreadsVariable(c.value), c.threads) << (c.value ? c.value : "(unset)");
    }
}

}  // namespace
