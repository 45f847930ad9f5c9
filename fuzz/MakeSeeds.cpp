// Writes the fuzzers' seed corpus: a few meaningful calls of each filter (plain, masked, tiled, with
// progress, 16-bit, guarded and bottom-up memory, kernels of up to 4001 taps, refused parameters, no
// services or the default ones, host faults and throws of every kind, a handleless result), encoded as the
// fuzzers read them; the differential targets take the same requests.
// Usage: qvk_fuzz_seeds DIRECTORY (creates DIRECTORY/<target>/seed-N).
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "GaussianBlurCase.h"
#include "SpotFilterCase.h"

namespace {

namespace fs = std::filesystem;

template <typename Case>
void Write(const fs::path& directory, int& number, Case c, std::vector<uint8_t> faults = {}) {
    qvkfuzz::FuzzOutput output;
    c.Visit(output);
    output.bytes.insert(output.bytes.end(), faults.begin(), faults.end());
    std::ofstream file(directory / ("seed-" + std::to_string(++number)), std::ios::binary);
    file.write(reinterpret_cast<const char*>(output.bytes.data()), static_cast<std::streamsize>(output.bytes.size()));
}

// Field values that choose from the cases' tables.
constexpr uint8_t kProgressOn = 1 << 2;  // BeginProgress answers 0
constexpr uint8_t kHostCopies = 1;
constexpr uint8_t kReleaseMask = 2;
constexpr uint8_t kGuardAfter = 0x80, kGuardBeforeBottomUp = 0xC0 | 0x08, kPadded = 3;
constexpr uint8_t kTile8 = 6, kTile256 = 9, kTile1 = 2, kSigmaNaN = 0, kSigmaHuge = 19, kSigma2_5 = 14;
constexpr uint8_t kLongSigma = 160, kLongKernel = 160;  // sigma: bits / 200; size: 1 + raw % 4001
// The services the engine is given: none with the built-in default, none with the host as the default, a
// plain instance.
constexpr uint8_t kServices[] = {5 << 5, 6 << 5, 7 << 5};
// Answers to a host call: a throw of each kind, pixels without a handle, no pixels, an empty description,
// no mask handed over.
constexpr uint8_t kThrows[] = {176, 177, 178, 179, 180, 181, 182};
constexpr uint8_t kWithoutHandle = 183, kNoPixels = 184, kDescribedEmpty = 185, kNoMaskHandedOver = 189;

// Every service choice and every throw at call `at` of `c`.
template <typename Case>
void WriteHostAnswers(const fs::path& directory, int& number, Case c, size_t at) {
    for (uint8_t services : kServices) {
        Case other = c;
        other.host.flags |= services;
        Write(directory, number, other);
    }
    for (uint8_t thrown : kThrows) {
        std::vector<uint8_t> faults(at + 1, 0);
        faults[at] = thrown;
        Write(directory, number, c, faults);
    }
}

void BlurSeeds(const fs::path& directory) {
    int n = 0;
    qvkfuzz::BlurCase plain;
    plain.host.flags = kHostCopies;
    plain.tileWidth = plain.tileHeight = kTile256;
    Write(directory, n, plain);

    qvkfuzz::BlurCase masked = plain;
    masked.host.model = 7;
    masked.host.flags = kProgressOn;
    masked.host.sourceLayout = kPadded;
    masked.tileWidth = masked.tileHeight = kTile8;
    masked.mask = 1;  // owned, model 2
    masked.maskBounds[0] = qvkfuzz::RawCoordinate(-1);
    masked.maskBounds[1] = qvkfuzz::RawCoordinate(-2);
    masked.maskBounds[2] = 13;  // 14 wide
    masked.maskBounds[3] = 11;  // 12 high
    Write(directory, n, masked);
    Write(directory, n, masked, {0, 0, 0, 0, 0, 200, 0, 0, 201});  // answer 1, then an error, to later calls

    qvkfuzz::BlurCase guarded = masked;
    guarded.host.model = 5;
    guarded.host.flags = kReleaseMask;
    guarded.host.sourceLayout = kGuardBeforeBottomUp;
    guarded.host.createdLayout = kGuardAfter;
    guarded.mask = 2;  // not owned
    guarded.sigmaMode = kSigma2_5;
    Write(directory, n, guarded);

    qvkfuzz::BlurCase even = plain;
    even.host.model = 6;
    even.kernelMode = 6;  // 4 taps
    even.limited = 1;
    const int32_t limit[4] = {2, 10, 1, 6};
    for (int i = 0; i < 4; ++i)
        even.limit[i] = qvkfuzz::RawCoordinate(limit[i]);
    even.tileWidth = kTile1;
    Write(directory, n, even);

    qvkfuzz::BlurCase refused = plain;
    for (uint8_t sigma : {kSigmaNaN, kSigmaHuge}) {
        refused.sigmaMode = sigma;
        Write(directory, n, refused);
    }
    refused = plain;
    refused.rectModes[0] = 7;  // left at the largest coordinate
    Write(directory, n, refused);

    // The longest kernels the command line builds, on small images, the result limited to around them.
    qvkfuzz::BlurCase longest = plain;
    longest.host.width = 5;
    longest.host.height = 4;
    longest.tileWidth = longest.tileHeight = kTile8;
    longest.limited = 1;
    const int32_t around[4] = {-4, 9, -3, 8};
    for (int i = 0; i < 4; ++i)
        longest.limit[i] = qvkfuzz::RawCoordinate(around[i]);
    longest.sigmaMode = kLongSigma;
    longest.sigmaBits = 160000;  // sigma 800: 4001 taps
    Write(directory, n, longest);
    qvkfuzz::BlurCase sized = longest;
    sized.host.model = 5;
    sized.mask = masked.mask;
    for (int i = 0; i < 4; ++i)
        sized.maskBounds[i] = masked.maskBounds[i];
    sized.kernelMode = kLongKernel;
    sized.kernelRaw = 4000;  // 4001 taps, the sigma's reach long past them
    Write(directory, n, sized);
    sized.kernelRaw = 999;
    sized.sigmaBits = 60000;  // sigma 300, 1000 taps
    sized.tileWidth = kTile1;
    Write(directory, n, sized);
    sized.host.model = 8;
    Write(directory, n, sized);
    longest.host.model = 8;  // 4008 x 4008 tiles of 8 bytes a pixel: past the host's budget
    Write(directory, n, longest);

    // The result is the third call: GetImageInfo, GetImageMask, CreateImage.
    WriteHostAnswers(directory, n, plain, 2);
    for (uint8_t answer : {kWithoutHandle, kNoPixels})
        Write(directory, n, plain, {0, 0, answer});
    Write(directory, n, masked, {0, 0, 0, kDescribedEmpty});
    Write(directory, n, plain, {kDescribedEmpty});
    Write(directory, n, plain, {0, kNoMaskHandedOver});
}

void SpotSeeds(const fs::path& directory) {
    int n = 0;
    qvkfuzz::SpotCase plain;
    plain.host.flags = kHostCopies;
    Write(directory, n, plain);

    qvkfuzz::SpotCase deep = plain;
    deep.host.model = 7;
    deep.host.flags = kProgressOn;
    deep.host.sourceLayout = kGuardBeforeBottomUp;
    deep.host.createdLayout = kPadded;
    deep.parameterModes[0] = 0;  // spot size 20: fifty passes
    deep.parameterModes[1] = 0;
    Write(directory, n, deep);
    Write(directory, n, deep, {0, 0, 0, 0, 0, 0, 0, 205});  // a throw late in the call

    qvkfuzz::SpotCase far = plain;
    far.host.model = 8;
    far.centreModes[0] = 6;  // the smallest coordinate
    far.centreModes[1] = 7;  // the largest
    Write(directory, n, far);

    qvkfuzz::SpotCase nan = plain;
    nan.parameterModes[0] = 5;
    Write(directory, n, nan);

    // The result is the second call, after GetImageInfo.
    WriteHostAnswers(directory, n, plain, 1);
    for (uint8_t answer : {kWithoutHandle, kNoPixels})
        Write(directory, n, plain, {0, answer});
    Write(directory, n, plain, {kDescribedEmpty});
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]);
        return 2;
    }
    const std::pair<const char*, std::function<void(const fs::path&)>> targets[] = {{"GaussianBlur", BlurSeeds},
                                                                                    {"SpotFilter", SpotSeeds},
                                                                                    {"GaussianBlurPaths", BlurSeeds},
                                                                                    {"SpotFilterPaths", SpotSeeds}};
    for (const auto& [name, write] : targets) {
        const fs::path directory = fs::path(argv[1]) / name;
        fs::create_directories(directory);
        write(directory);
    }
    return 0;
}
