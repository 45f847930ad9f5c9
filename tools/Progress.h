// The progress bar on stderr, and what a Ctrl-C or a termination signal does. Band threads report their
// own share; the bar shows the sum.
#ifndef QVK_TOOL_PROGRESS_H
#define QVK_TOOL_PROGRESS_H

#include <signal.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qvk {

// Installs the handler of SIGINT, SIGTERM and SIGHUP and clears the flag. The handler removes the
// temporary output file and ends the process at once with status 128 + the signal (130, 143, 129).
void InstallInterruptHandler();
bool Interrupted();

// The file the handler removes (empty: none). Called with the signals blocked.
void SetTemporaryFile(const std::string& path);

// Holds those signals back on this thread from now on: once the output is in place (the process has no
// other threads then).
void BlockSignalsForGood();

// Holds those signals back on this thread while it lives: between creating a file and recording it, and
// between renaming it into place and forgetting it.
class SignalsBlocked {
public:
    SignalsBlocked();
    ~SignalsBlocked();
    SignalsBlocked(const SignalsBlocked&) = delete;
    SignalsBlocked& operator=(const SignalsBlocked&) = delete;

private:
    sigset_t previous_;
};

class ProgressBar {
public:
    // `weights`: the share of each slot (a band's rows, say); `visible`: draw on stderr at all.
    ProgressBar(std::string label, std::vector<int64_t> weights, bool visible);
    ~ProgressBar();

    // Slot `slot` is at position / fullScale of its own work. Called from the band threads.
    void Update(size_t slot, int32_t position, int32_t fullScale);
    // Ends the bar's line: at 100% after success, where it stood otherwise.
    void Finish(bool success);

private:
    void Draw(int permille);

    std::string label_;
    std::vector<int64_t> weights_;
    int64_t totalWeight_ = 0;
    bool visible_;
    std::unique_ptr<std::atomic<int32_t>[]> permille_;  // per slot, 0..1000
    std::atomic<int> shown_{-1};
    std::mutex drawing_;
    bool finished_ = false;
};

}  // namespace qvk

#endif
