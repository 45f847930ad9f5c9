// A host that forks after calls, or while another of its threads is inside one, gets a working library in
// the child: the child's calls give the parent's bytes, on a pool of the child's own. Speaks only the public
// interface and links the shipped library, as a host does.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "ProcessThreads.h"
#include "TestHost.h"

namespace {

using qvktest::TestHost;

// Large enough that both filters share their work out.
constexpr int32_t kWidth = 320;
constexpr int32_t kHeight = 240;

std::vector<uint8_t> SpotFiltered(uint32_t seed) {
    TestHost host;
    host.EnableProgress(1000);
    const QVKImageHandle source = host.AddImage(3, kWidth, kHeight);
    host.FillRandom(source, seed);
    QVKImageHandle result = nullptr;
    if (!QVKSpotFilter(&host, source, result, kWidth / 3, kHeight / 2, 20, 1, true, 40)) return {};
    std::vector<uint8_t> pixels = host.Pixels(result);
    host.ReleaseByHost(result);
    return pixels;
}

std::vector<uint8_t> Blurred(uint32_t seed) {
    TestHost host;
    const QVKImageHandle source = host.AddImage(3, 2 * kWidth, 2 * kHeight);
    host.FillRandom(source, seed);
    QVKImageHandle result = nullptr;
    QVKRect resultRect{0, -1, 0, -1};
    if (!QVKGaussianBlur(&host, source, QVKRect{0, 2 * kWidth - 1, 0, 2 * kHeight - 1}, result, resultRect, 3.0f, 0,
                         false)) {
        return {};
    }
    std::vector<uint8_t> pixels = host.Pixels(result);
    host.ReleaseByHost(result);
    return pixels;
}

// Runs `child` in a forked child and answers its exit status (0: every check there passed).
template <typename Child>
int RunInChild(Child child) {
    const pid_t pid = fork();
    if (pid == 0) _exit(child());
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// The child's checks: both filters give the parent's bytes; with more than one CPU the child computed on
// workers of its own (the parent's are not there).
int CallsInTheChild(const std::vector<uint8_t>& spot, const std::vector<uint8_t>& blur) {
    if (SpotFiltered(7) != spot) return 1;
    if (Blurred(8) != blur) return 2;
    if (qvktest::EngineMayStartWorkers() && qvktest::ThreadsOfThisProcess() < 2) return 3;
    return 0;
}

TEST(Fork, AfterACallTheChildCallsWithAPoolOfItsOwn) {
    const std::vector<uint8_t> spot = SpotFiltered(7);
    const std::vector<uint8_t> blur = Blurred(8);
    ASSERT_FALSE(spot.empty());
    ASSERT_FALSE(blur.empty());
    EXPECT_EQ(RunInChild([&] { return CallsInTheChild(spot, blur); }), 0);
    // The parent's pool still serves the parent.
    EXPECT_EQ(SpotFiltered(7), spot);
}

TEST(Fork, WhileAnotherThreadIsInsideACall) {
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer's allocator (GCC 12's runtime) is not locked across fork: when another thread holds one
    // of its locks at that moment, the child's threads wait on it forever, whatever the library does. Seen as a
    // child whose new workers all waited in that allocator. The plain and ThreadSanitizer builds run this test.
    GTEST_SKIP() << "AddressSanitizer's allocator is not fork-safe while other threads allocate";
#endif
    const std::vector<uint8_t> spot = SpotFiltered(7);
    const std::vector<uint8_t> blur = Blurred(8);
    std::atomic<bool> stop{false};
    std::atomic<int32_t> wrong{0};
    std::atomic<int32_t> calls{0};
    std::thread busy([&] {
        while (!stop.load()) {
            wrong += SpotFiltered(7) != spot;
            ++calls;
        }
    });
    for (int32_t i = 0; i < 4; ++i) {
        const int32_t before = calls.load();
        while (calls.load() == before)
            std::this_thread::yield();
        SCOPED_TRACE("fork " + std::to_string(i));
        EXPECT_EQ(RunInChild([&] { return CallsInTheChild(spot, blur); }), 0);
    }
    stop = true;
    busy.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
