// Threads are a schedule: whatever the thread limit, both filters give the same bytes and make the same host
// calls, with the same arguments and answers, in the same order, as one thread blurring one tile at a time.
// Checked on every kernel target over random requests (models, layouts, masks, tile sizes, progress scales,
// images smaller than a band; hosts that copy regions themselves, leave them to the engine, switch between
// the two from call to call, or make working images without handles), with the work of small images also cut
// into bands as small as they go; with a cancel at every progress report while
// other calls keep the pool busy; and on sixteen host threads at once against serial runs. Each seed is one
// case (rerun alone with --gtest_filter=*/<target>_<seed>); a failure prints the case.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "ForcedInstructionSet.h"
#include "TestHost.h"
#include "blur/SeparableConvolution.h"
#include "threads/Bands.h"
#include "threads/WorkerPool.h"

namespace {

using qvk::InstructionSet;
using qvktest::Layout;
using qvktest::TestHost;
using Random = std::mt19937;

// The thread limits compared with the reference; 0 is every CPU of the affinity mask.
constexpr int32_t kThreadLimits[] = {1, 2, 3, 7, 0};

// A thread limit, whether work of any size is cut into bands, and whether blurs may take groups of tiles at
// once, for the scope of one run.
class ThreadSetting {
public:
    ThreadSetting(int32_t limit, bool bandsOfAnySize, bool tileGroups = true) {
        qvk::WorkerPoolTesting::SetThreadLimit(limit);
        qvk::SetMinimumBandWorkForTesting(bandsOfAnySize ? 1 : 0);
        qvk::EnableTileGroupsForTesting(tileGroups);
    }
    ~ThreadSetting() {
        qvk::EnableTileGroupsForTesting(true);
        qvk::SetMinimumBandWorkForTesting(0);
        qvk::WorkerPoolTesting::SetThreadLimit(0);
    }
    ThreadSetting(const ThreadSetting&) = delete;
    ThreadSetting& operator=(const ThreadSetting&) = delete;
};

// What a host sees of one call.
struct Outcome {
    bool ok = false;
    QVKRect resultRect{0, -1, 0, -1};
    std::vector<uint8_t> pixels;
    std::vector<uint8_t> mask;
    std::vector<std::string> calls;  // each call's text and answer
    int32_t leftImages = 0;
    std::vector<std::string> violations;

    bool operator==(const Outcome& o) const {
        return ok == o.ok && resultRect.left == o.resultRect.left && resultRect.right == o.resultRect.right &&
               resultRect.top == o.resultRect.top && resultRect.bottom == o.resultRect.bottom && pixels == o.pixels &&
               mask == o.mask && calls == o.calls && leftImages == o.leftImages && violations == o.violations;
    }
};

// The first difference, for the failure message.
std::string Difference(const Outcome& a, const Outcome& b) {
    if (a.ok != b.ok) return "result " + std::to_string(a.ok) + " vs " + std::to_string(b.ok);
    for (size_t i = 0; i < std::min(a.calls.size(), b.calls.size()); ++i)
        if (a.calls[i] != b.calls[i]) {
            // The calls before it, side by side, show where the two runs parted.
            std::string before;
            for (size_t k = i >= 8 ? i - 8 : 0; k < i; ++k)
                before += "\n  " + a.calls[k] + "   |   " + b.calls[k];
            return "host call " + std::to_string(i) + ": " + a.calls[i] + " vs " + b.calls[i] + ", after" + before;
        }
    if (a.calls.size() != b.calls.size()) {
        return std::to_string(a.calls.size()) + " host calls vs " + std::to_string(b.calls.size());
    }
    if (a.pixels != b.pixels) return "result pixels";
    if (a.mask != b.mask) return "result mask";
    return "images left or violations";
}

void Finish(TestHost& host, QVKImageHandle result, Outcome& outcome) {
    for (const qvktest::HostCall& call : host.Calls())
        outcome.calls.push_back(call.text + " -> " + std::to_string(call.answer));
    if (outcome.ok && result != nullptr) {
        outcome.pixels = host.Pixels(result);
        if (const QVKImageHandle mask = host.AttachedMask(result)) outcome.mask = host.Pixels(mask);
        host.ReleaseByHost(result);
    }
    outcome.leftImages = host.LiveCreatedImages();
    outcome.violations = host.Violations();
}

// The host's side of a request: the source, its layout and mask, and what the host offers.
struct HostSetting {
    int32_t model = 3;
    int32_t width = 1, height = 1;
    Layout layout;
    bool hostCopy = true;
    // With hostCopy: CopyImageRegion calls whose bit (by their order, from the lowest) is set answer 1.
    uint64_t engineCopies = 0;
    bool workingImagesWithoutHandles = false;
    int32_t fullScale = 0;  // 0: no progress
    std::optional<int32_t> cancelAt;
    uint32_t seed = 1;
};

QVKImageHandle PrepareSource(TestHost& host, const HostSetting& s) {
    host.provideCopy = s.hostCopy;
    host.createWithoutHandle = s.workingImagesWithoutHandles;
    if (s.engineCopies != 0) {
        host.chooseFault = [pattern = s.engineCopies, copies = 0](const qvktest::HostCall& call) mutable {
            std::optional<qvktest::Fault> fault;
            if (call.op == qvktest::Op::CopyImageRegion && ((pattern >> (copies++ % 64)) & 1) != 0) {
                fault = qvktest::Fault::Code(1);
            }
            return fault;
        };
    }
    if (s.fullScale > 0) host.EnableProgress(s.fullScale);
    host.cancelAtReport = s.cancelAt;
    const QVKImageHandle source = host.AddImage(s.model, s.width, s.height, s.layout);
    host.FillRandom(source, s.seed);
    return source;
}

struct BlurCase {
    HostSetting host;
    int32_t tileWidth = 256, tileHeight = 256;
    float sigma = 1.0f;
    int32_t kernelSize = 0;
    bool noEdgeRenormalise = false;
    QVKRect rect{0, -1, 0, -1};
    QVKRect limit{0, -1, 0, -1};
    int32_t mask = 0;  // 0: none, 1: owned by the engine, 2: kept by the host
    QVKRect maskBounds{0, -1, 0, -1};
};

Outcome RunBlur(const BlurCase& c) {
    TestHost host;
    host.tileWidth = c.tileWidth;
    host.tileHeight = c.tileHeight;
    const QVKImageHandle source = PrepareSource(host, c.host);
    if (c.mask != 0) {
        const QVKRect& b = c.maskBounds;
        const QVKImageHandle mask = host.AddImage(2, b.right - b.left + 1, b.bottom - b.top + 1, c.host.layout);
        host.FillRandom(mask, c.host.seed + 1);
        host.SetMask(source, mask, b, c.mask == 1);
    }
    Outcome outcome;
    QVKImageHandle result = nullptr;
    outcome.resultRect = c.limit;
    outcome.ok =
        QVKGaussianBlur(&host, source, c.rect, result, outcome.resultRect, c.sigma, c.kernelSize, c.noEdgeRenormalise);
    Finish(host, result, outcome);
    return outcome;
}

struct SpotCase {
    HostSetting host;
    int32_t centreX = 0, centreY = 0;
    double spotSize = 20, sharpness = 1;
    bool applyDarkening = false;
    double darkening = 0;
};

Outcome RunSpot(const SpotCase& c) {
    TestHost host;
    const QVKImageHandle source = PrepareSource(host, c.host);
    Outcome outcome;
    QVKImageHandle result = nullptr;
    outcome.ok = QVKSpotFilter(&host, source, result, c.centreX, c.centreY, c.spotSize, c.sharpness, c.applyDarkening,
                               c.darkening);
    Finish(host, result, outcome);
    return outcome;
}

std::string Describe(const HostSetting& s) {
    std::ostringstream text;
    text << "model " << s.model << ", " << s.width << " x " << s.height << ", padding " << s.layout.padding
         << (s.layout.bottomUp ? ", bottom-up" : "") << (s.hostCopy ? ", host copies" : ", engine copies")
         << (s.engineCopies != 0 ? ", engine copies for pattern " + std::to_string(s.engineCopies) : "")
         << (s.workingImagesWithoutHandles ? ", images without handles" : "")
         << ", full scale " << s.fullScale << ", seed " << s.seed;
    return text.str();
}

std::string Describe(const BlurCase& c) {
    std::ostringstream text;
    text << "blur " << Describe(c.host) << ", tiles " << c.tileWidth << " x " << c.tileHeight << ", sigma " << c.sigma
         << " size " << c.kernelSize << (c.noEdgeRenormalise ? " no renormalising" : "") << ", rect {" << c.rect.left
         << ", " << c.rect.right << ", " << c.rect.top << ", " << c.rect.bottom << "}, limit {" << c.limit.left << ", "
         << c.limit.right << ", " << c.limit.top << ", " << c.limit.bottom << "}, mask " << c.mask;
    return text.str();
}

std::string Describe(const SpotCase& c) {
    std::ostringstream text;
    text << "spot " << Describe(c.host) << ", centre (" << c.centreX << ", " << c.centreY << "), " << c.spotSize << "/"
         << c.sharpness << (c.applyDarkening ? ", darkening " + std::to_string(c.darkening) : "");
    return text.str();
}

int32_t Between(Random& random, int32_t low, int32_t high) {
    return std::uniform_int_distribution<int32_t>(low, high)(random);
}

HostSetting RandomHost(Random& random, uint32_t seed, int32_t largest) {
    constexpr int32_t kModels[] = {1, 2, 3, 4, 5, 6, 7, 8};
    constexpr int32_t kScales[] = {0, 1, 7, 100, 100000};
    HostSetting s;
    s.model = kModels[Between(random, 0, 7)];
    // Now and then an image smaller than any band.
    const int32_t most = Between(random, 0, 4) == 0 ? 6 : largest;
    s.width = Between(random, 1, most);
    s.height = Between(random, 1, most);
    s.layout = Layout{Between(random, 0, 2) == 0 ? 0 : Between(random, 1, 9), Between(random, 0, 2) == 0};
    s.hostCopy = Between(random, 0, 1) == 1;
    if (s.hostCopy && Between(random, 0, 2) == 0) {
        s.engineCopies = std::uniform_int_distribution<uint64_t>()(random);
    }
    s.workingImagesWithoutHandles = Between(random, 0, 5) == 0;
    s.fullScale = kScales[Between(random, 0, 4)];
    s.seed = seed;
    return s;
}

BlurCase RandomBlur(uint32_t seed) {
    Random random(seed);
    BlurCase c;
    c.host = RandomHost(random, seed, 300);
    // The tile sizes of the bounds tests, the default one, and any.
    constexpr int32_t kTiles[][2] = {{1, 1},   {1, 9},    {9, 1},    {2, 3},     {5, 4},     {16, 16},
                                     {255, 1}, {1000, 3}, {3, 1000}, {256, 256}, {256, 256}, {64, 32}};
    const int32_t tile = Between(random, 0, 12);
    if (tile < 12) {
        c.tileWidth = kTiles[tile][0];
        c.tileHeight = kTiles[tile][1];
    } else {
        c.tileWidth = Between(random, 1, 300);
        c.tileHeight = Between(random, 1, 300);
    }
    // One-pixel tiles make a host call per pixel: keep those images small.
    if (int64_t{c.tileWidth} * c.tileHeight < 64) {
        c.host.width = std::min(c.host.width, 40);
        c.host.height = std::min(c.host.height, 40);
    }
    c.sigma = 0.2f * std::pow(40.0f, std::uniform_real_distribution<float>(0.0f, 1.0f)(random));
    c.kernelSize = Between(random, 0, 2) == 0 ? Between(random, 1, 30) : 0;
    c.noEdgeRenormalise = Between(random, 0, 1) == 1;
    const int32_t w = c.host.width, h = c.host.height;
    c.rect = Between(random, 0, 1) == 0 ? QVKRect{0, w - 1, 0, h - 1}
                                        : QVKRect{Between(random, -3, w - 1), Between(random, 0, w + 3),
                                                  Between(random, -3, h - 1), Between(random, 0, h + 3)};
    if (Between(random, 0, 2) == 0) c.limit = QVKRect{Between(random, -5, w), w + 5, -5, Between(random, 0, h + 5)};
    c.mask = Between(random, 0, 2);
    c.maskBounds = QVKRect{Between(random, -2, 2), w - 1 - Between(random, 0, 2), Between(random, -2, 2),
                           h - 1 + Between(random, -2, 2)};
    if (c.maskBounds.right < c.maskBounds.left || c.maskBounds.bottom < c.maskBounds.top) c.mask = 0;
    // A kernel the engine refuses fails the same way at every thread count; most cases are ones it runs.
    if (c.kernelSize > 0 && c.kernelSize < 2.5f * c.sigma) c.kernelSize = 0;
    return c;
}

SpotCase RandomSpot(uint32_t seed) {
    Random random(seed);
    SpotCase c;
    c.host = RandomHost(random, seed, 160);
    c.centreX = Between(random, -c.host.width, 2 * c.host.width);
    c.centreY = Between(random, -c.host.height, 2 * c.host.height);
    c.spotSize = std::uniform_real_distribution<double>(20.0, 300.0)(random);
    c.sharpness = Between(random, 0, 1) == 0 ? 1.0 : std::uniform_real_distribution<double>(1.0, 8.0)(random);
    c.applyDarkening = Between(random, 0, 1) == 1;
    c.darkening = std::uniform_real_distribution<double>(-100.0, 100.0)(random);
    return c;
}

struct Setting {
    int32_t limit;
    bool bandsOfAnySize;
};
// Every limit, with bands of the usual size and of any size.
const std::vector<Setting> kEverySetting = [] {
    std::vector<Setting> settings;
    for (int32_t limit : kThreadLimits)
        for (bool bandsOfAnySize : {false, true})
            settings.push_back({limit, bandsOfAnySize});
    return settings;
}();

// One thread and one tile at a time give the reference; every setting must give exactly its outcome.
template <typename Case, typename Run>
void ExpectEveryThreadLimitAlike(const Case& c, Run run, const std::vector<Setting>& settings = kEverySetting) {
    SCOPED_TRACE(Describe(c));
    Outcome reference;
    {
        ThreadSetting one(1, false, false);
        reference = run(c);
    }
    for (const auto& [limit, bandsOfAnySize] : settings) {
        {
            ThreadSetting setting(limit, bandsOfAnySize);
            const Outcome outcome = run(c);
            EXPECT_TRUE(outcome == reference) << "limit " << limit << (bandsOfAnySize ? ", bands of any size" : "")
                                              << ": " << Difference(outcome, reference);
        }
    }
}

using Param = std::tuple<InstructionSet, uint32_t>;

std::string ParamName(const ::testing::TestParamInfo<Param>& info) {
    return std::string(qvk::InstructionSetName(std::get<0>(info.param))) + "_" +
           std::to_string(std::get<1>(info.param));
}

class EveryThreadLimit : public ::testing::TestWithParam<Param> {};

TEST_P(EveryThreadLimit, BlurGivesTheSameBytesAndHostCalls) {
    qvktest::ForcedInstructionSet target(std::get<0>(GetParam()));
    ExpectEveryThreadLimitAlike(RandomBlur(std::get<1>(GetParam())), RunBlur);
}

TEST_P(EveryThreadLimit, SpotFilterGivesTheSameBytesAndHostCalls) {
    qvktest::ForcedInstructionSet target(std::get<0>(GetParam()));
    SpotCase c = RandomSpot(std::get<1>(GetParam()));
    // The straightforward kernels take a while over 50 passes: smaller images there.
    if (std::get<0>(GetParam()) == InstructionSet::kScalar) {
        c.host.width = std::min(c.host.width, 90);
        c.host.height = std::min(c.host.height, 90);
    }
    ExpectEveryThreadLimitAlike(c, RunSpot);
}

INSTANTIATE_TEST_SUITE_P(Cases, EveryThreadLimit,
                         ::testing::Combine(::testing::ValuesIn(qvk::RunnableInstructionSets()),
                                            ::testing::Range(uint32_t{1}, uint32_t{13})),
                         ParamName);

// A host that copies some regions itself and leaves others to the engine, call by call: groups of tiles begin
// and end in every place a tile can, with the working images it copies from filled as one tile at a time
// fills them. Several tile rows and columns, edge tiles smaller, with and without renormalising, plain and
// with a mask.
TEST(ThreadInvariance, HostsThatSwitchBetweenCopyingAndLeavingCopiesToTheEngine) {
    constexpr uint64_t kPatterns[] = {
        0x5555555555555555u,  // in by the engine, out by the host, every tile
        0xaaaaaaaaaaaaaaaau,  // in by the host, out by the engine
        0xfffffffffffffff3u,  // the engine's but for one tile's two copies
        0x3333333333333333u,  // tiles alternate
        0xfff0fff0fff0fff0u,  // runs of tiles
        0x9e3779b97f4a7c15u,  // no order at all
    };
    for (const uint64_t pattern : kPatterns) {
        for (const bool renormalise : {true, false}) {
            for (const int32_t mask : {0, 1}) {
                BlurCase c;
                c.host = HostSetting{3, 150, 90, {3, false}, true, pattern, false, 25, {}, 11};
                c.tileWidth = 32;
                c.tileHeight = 20;
                c.sigma = 1.2f;
                c.noEdgeRenormalise = !renormalise;
                c.rect = QVKRect{0, 149, 0, 89};
                c.mask = mask;
                c.maskBounds = QVKRect{-2, 140, 1, 89};
                ExpectEveryThreadLimitAlike(c, RunBlur, {{1, false}, {3, false}, {0, false}});
            }
        }
    }
}

// More tiles than one group holds: groups follow one another, each beginning with a tile the engine has just
// copied in, and the last tile of the walk still goes alone.
TEST(ThreadInvariance, ManyTilesMakeSeveralGroups) {
    BlurCase c;
    c.host = HostSetting{1, 61, 47, {}, false, 0, false, 100, {}, 13};
    c.tileWidth = 2;
    c.tileHeight = 1;
    c.sigma = 0.8f;
    c.rect = QVKRect{0, 60, 0, 46};
    ExpectEveryThreadLimitAlike(c, RunBlur, {{1, false}, {0, false}});
}

// Workers that cannot get memory for a tile's pass 1 leave the tile to the caller, which blurs it in the
// working intermediate image: the same outcome, and the call does not fail.
TEST(ThreadInvariance, WorkersWithoutMemoryLeaveTheirTilesToTheCaller) {
    BlurCase c;
    c.host = HostSetting{4, 200, 130, {}, false, 0, false, 10, {}, 12};
    c.tileWidth = 24;
    c.tileHeight = 24;
    c.sigma = 2.0f;
    c.rect = QVKRect{0, 199, 0, 129};
    struct FailingScratch {
        FailingScratch() { qvk::WorkerPoolTesting::FailWorkerScratch(true); }
        ~FailingScratch() { qvk::WorkerPoolTesting::FailWorkerScratch(false); }
    } failing;
    ExpectEveryThreadLimitAlike(c, RunBlur, {{3, false}, {0, false}});
    c.mask = 1;
    c.maskBounds = QVKRect{0, 199, 0, 129};
    ExpectEveryThreadLimitAlike(c, RunBlur, {{3, false}, {0, false}});
}

// Calls that keep the pool's workers busy on another host thread while a test runs.
class BusyPool {
public:
    BusyPool() {
        thread_ = std::thread([this] {
            SpotCase c;
            c.host = HostSetting{3, 200, 200, {}, true, 0, false, 0, {}, 9};
            while (!stop_.load())
                RunSpot(c);
        });
    }
    ~BusyPool() {
        stop_ = true;
        thread_.join();
    }
    BusyPool(const BusyPool&) = delete;
    BusyPool& operator=(const BusyPool&) = delete;

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A cancel answered to any report ends the call after the section that reported it: the host sees the same
// calls up to the cancel, then the same clean-up, and false.
TEST(ThreadInvariance, ACancelAtEveryProgressReportWithThePoolBusy) {
    SpotCase spot;
    spot.host = HostSetting{3, 120, 100, {}, true, 0, false, 30, {}, 4};
    spot.centreX = 50;
    spot.centreY = 60;
    spot.applyDarkening = true;
    spot.darkening = 35;
    BlurCase blur;
    blur.host = HostSetting{8, 120, 100, {}, false, 0, false, 30, {}, 5};
    blur.tileWidth = 64;
    blur.tileHeight = 48;
    blur.sigma = 2.5f;
    blur.rect = QVKRect{0, 119, 0, 99};
    blur.mask = 1;
    blur.maskBounds = QVKRect{-1, 110, 0, 99};
    // Groups of tiles: a host that leaves the copies to the engine, on many small tiles.
    BlurCase tiles;
    tiles.host = HostSetting{3, 300, 200, {}, false, 0, false, 40, {}, 6};
    tiles.tileWidth = 32;
    tiles.tileHeight = 24;
    tiles.sigma = 1.5f;
    tiles.rect = QVKRect{0, 299, 0, 199};

    const auto reports = [](const Outcome& whole) {
        return static_cast<int32_t>(std::count_if(whole.calls.begin(), whole.calls.end(), [](const std::string& call) {
            return call.rfind("UpdateProgress", 0) == 0;
        }));
    };
    int32_t spotReports, blurReports, tilesReports;
    {
        ThreadSetting one(1, false, false);
        spotReports = reports(RunSpot(spot));
        blurReports = reports(RunBlur(blur));
        tilesReports = reports(RunBlur(tiles));
    }
    ASSERT_GT(spotReports, 10);
    ASSERT_GT(blurReports, 10);
    ASSERT_GT(tilesReports, 10);

    BusyPool busy;
    const std::vector<Setting> shared{{3, true}, {0, true}};
    for (int32_t report = 0; report + 1 < spotReports; ++report) {
        spot.host.cancelAt = report;
        SCOPED_TRACE("cancel at report " + std::to_string(report));
        ExpectEveryThreadLimitAlike(spot, RunSpot, shared);
    }
    for (int32_t report = 0; report + 1 < blurReports; ++report) {
        blur.host.cancelAt = report;
        SCOPED_TRACE("cancel at report " + std::to_string(report));
        ExpectEveryThreadLimitAlike(blur, RunBlur, shared);
    }
    for (int32_t report = 0; report + 1 < tilesReports; ++report) {
        tiles.host.cancelAt = report;
        SCOPED_TRACE("cancel at report " + std::to_string(report));
        ExpectEveryThreadLimitAlike(tiles, RunBlur, shared);
    }
}

// Sixteen host threads at once, each making calls whose work is shared out on the one pool: every outcome
// equals that of the same call run alone on one thread.
TEST(ThreadInvariance, SixteenHostThreadsShareThePool) {
    constexpr int32_t kHostThreads = 16;
    std::vector<BlurCase> blurs;
    std::vector<SpotCase> spots;
    std::vector<Outcome> alone;
    {
        ThreadSetting one(1, false, false);
        for (int32_t t = 0; t < kHostThreads; ++t) {
            if (t % 2 == 0) {
                blurs.push_back(RandomBlur(100 + t));
                alone.push_back(RunBlur(blurs.back()));
            } else {
                spots.push_back(RandomSpot(100 + t));
                alone.push_back(RunSpot(spots.back()));
            }
        }
    }
    ThreadSetting all(0, true);
    std::atomic<int32_t> ready{0};
    std::vector<std::vector<Outcome>> together(kHostThreads);
    std::vector<std::thread> threads;
    for (int32_t t = 0; t < kHostThreads; ++t) {
        threads.emplace_back([&, t] {
            ++ready;
            while (ready.load() < kHostThreads)
                std::this_thread::yield();
            for (int32_t round = 0; round < 3; ++round)
                together[t].push_back(t % 2 == 0 ? RunBlur(blurs[t / 2]) : RunSpot(spots[t / 2]));
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (int32_t t = 0; t < kHostThreads; ++t) {
        SCOPED_TRACE(t % 2 == 0 ? Describe(blurs[t / 2]) : Describe(spots[t / 2]));
        for (const Outcome& outcome : together[t])
            EXPECT_TRUE(outcome == alone[t]) << Difference(outcome, alone[t]);
    }
}

}  // namespace
