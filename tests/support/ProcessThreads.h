// How many threads the process has now, as Linux lists them: for tests of the engine's worker threads.
#ifndef QVK_TEST_PROCESS_THREADS_H
#define QVK_TEST_PROCESS_THREADS_H

#include <dirent.h>
#include <sched.h>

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

// Whether the engine's calls may start worker threads here: the process may run on more than one CPU, and
// QVK_THREADS does not ask for one thread.
inline bool EngineMayStartWorkers() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0 || CPU_COUNT(&set) < 2) return false;
    const char* threads = std::getenv("QVK_THREADS");
    if (threads == nullptr) return true;
    const std::string value = threads;
    return value.find_first_not_of('0') == std::string::npos || value.substr(value.find_first_not_of('0')) != "1";
}

}  // namespace qvktest

#endif
