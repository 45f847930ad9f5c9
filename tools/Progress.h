// The progress bar on stderr and the Ctrl-C flag. Band threads report their own share; the bar shows the
// sum. A Ctrl-C only sets a flag: the next progress report answers the engine with an error, and the engine
// unwinds and fails the call.
#ifndef QVK_TOOL_PROGRESS_H
#define QVK_TOOL_PROGRESS_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qvk {

// Installs the SIGINT handler (once) and clears the flag.
void InstallInterruptHandler();
bool Interrupted();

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
