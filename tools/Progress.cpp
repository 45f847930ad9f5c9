#include "Progress.h"

#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>

namespace qvk {
namespace {

std::atomic<bool> interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the interrupt flag is set from a signal handler");

// The temporary output file, removed by the handler. Written only with the signals blocked.
char temporaryPath[4096];
std::atomic<bool> temporaryPathSet{false};

void Say(const char* text) {
    ssize_t ignored = write(STDERR_FILENO, text, std::strlen(text));
    (void)ignored;
}

// Everything here is async-signal-safe: the temporary file goes, one line is written, the process ends with
// the shell's status for the signal. Waiting for the engine or an encoder to reach a check would take
// seconds; nothing the process holds needs more care than the file.
extern "C" void OnInterrupt(int signal) {
    interrupted.store(true);
    if (temporaryPathSet.load()) unlink(temporaryPath);
    Say(signal == SIGINT   ? "qvk: interrupted; no output written\n"
        : signal == SIGHUP ? "qvk: hung up; no output written\n"
                           : "qvk: terminated; no output written\n");
    _exit(128 + signal);
}

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

sigset_t HandledSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : kSignals)
        sigaddset(&set, signal);
    return set;
}

}  // namespace

void InstallInterruptHandler() {
    interrupted.store(false);
    struct sigaction action = {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    for (int signal : kSignals)
        sigaddset(&action.sa_mask, signal);
    for (int signal : kSignals)
        sigaction(signal, &action, nullptr);
}

bool Interrupted() {
    return interrupted.load();
}

void BlockSignalsForGood() {
    const sigset_t set = HandledSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

SignalsBlocked::SignalsBlocked() {
    const sigset_t set = HandledSignals();
    pthread_sigmask(SIG_BLOCK, &set, &previous_);
}

SignalsBlocked::~SignalsBlocked() {
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

void SetTemporaryFile(const std::string& path) {
    temporaryPathSet.store(false);
    if (path.empty() || path.size() >= sizeof temporaryPath) return;
    std::memcpy(temporaryPath, path.c_str(), path.size() + 1);
    temporaryPathSet.store(true);
}

ProgressBar::ProgressBar(std::string label, std::vector<int64_t> weights, bool visible)
    : label_(std::move(label)),
      weights_(std::move(weights)),
      visible_(visible),
      permille_(new std::atomic<int32_t>[weights_.size()]) {
    for (size_t i = 0; i < weights_.size(); ++i) {
        permille_[i].store(0);
        totalWeight_ += weights_[i];
    }
}

ProgressBar::~ProgressBar() {
    Finish(false);
}

void ProgressBar::Update(size_t slot, int32_t position, int32_t fullScale) {
    if (slot >= weights_.size() || fullScale <= 0) return;
    const int64_t clamped = std::min<int64_t>(std::max<int64_t>(position, 0), fullScale);
    permille_[slot].store(static_cast<int32_t>(clamped * 1000 / fullScale));
    if (!visible_ || totalWeight_ <= 0) return;
    int64_t sum = 0;
    for (size_t i = 0; i < weights_.size(); ++i)
        sum += weights_[i] * permille_[i].load();
    const int permille = static_cast<int>(sum / totalWeight_);
    // Only a grown value is drawn, so the bar is redrawn at most a thousand times however many reports come.
    int shown = shown_.load();
    while (permille > shown) {
        if (shown_.compare_exchange_weak(shown, permille)) {
            Draw(permille);
            return;
        }
    }
}

void ProgressBar::Draw(int permille) {
    std::lock_guard<std::mutex> lock(drawing_);
    if (finished_) return;
    constexpr int kWidth = 30;
    char bar[kWidth + 1];
    const int filled = permille * kWidth / 1000;
    for (int i = 0; i < kWidth; ++i)
        bar[i] = i < filled ? '#' : '.';
    bar[kWidth] = '\0';
    std::fprintf(stderr, "\r%s [%s] %3d%%", label_.c_str(), bar, permille / 10);
    std::fflush(stderr);
}

void ProgressBar::Finish(bool success) {
    if (!visible_) return;
    if (success) Draw(1000);
    std::lock_guard<std::mutex> lock(drawing_);
    if (finished_) return;
    finished_ = true;
    if (shown_.load() >= 0 || success) std::fputc('\n', stderr);
}

}  // namespace qvk
