// How many threads the process has now, as Linux lists them: for tests of the engine's worker threads.
#ifndef QVK_TEST_PROCESS_THREADS_H
#define QVK_TEST_PROCESS_THREADS_H

#include <dirent.h>

#include <cstdint>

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

}  // namespace qvktest

#endif
