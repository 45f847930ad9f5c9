// How many threads the process has now, as Linux lists them: for tests of the engine's worker threads.
#ifndef QVK_TEST_PROCESS_THREADS_H
#define QVK_TEST_PROCESS_THREADS_H

#include <dirent.h>
#include <sched.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace qvktest {

inline int32_t ThreadsOfThisProcess() {
    int32_t threads = 0;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (const dirent* entry = readdir(tasks))
            threads += entry->d_name[0] != '.';
        closedir(tasks);
    }
    return threads;
}

// The worker threads the engine's pool should have in this process: one fewer than the CPUs of the affinity
// mask, capped by QVK_THREADS when that is a positive integer (digits only).
inline int32_t ExpectedEngineWorkers() {
    cpu_set_t set;
    CPU_ZERO(&set);
    int64_t threads = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
    const char* variable = std::getenv("QVK_THREADS");
    const std::string value = variable != nullptr ? variable : "";
    if (!value.empty() && value.find_first_not_of("0123456789") == std::string::npos) {
        const std::string digits = value.substr(std::min(value.find_first_not_of('0'), value.size()));
        if (!digits.empty()) threads = std::min<int64_t>(threads, digits.size() > 6 ? threads : std::stoll(digits));
    }
    return static_cast<int32_t>(std::max<int64_t>(threads, 1) - 1);
}

// Whether the engine's calls may start worker threads here.
inline bool EngineMayStartWorkers() {
    return ExpectedEngineWorkers() > 0;
}

}  // namespace qvktest

#endif
