// Writes the fuzzers' seed corpus: a few meaningful calls of each filter (plain, masked, tiled, with
// progress, 16-bit, guarded and bottom-up memory, refused parameters, host faults), encoded as the fuzzers
// read them. Usage: qvk_fuzz_seeds DIRECTORY (creates DIRECTORY/<target>/seed-N).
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
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]);
        return 2;
    }
    const std::pair<const char*, std::function<void(const fs::path&)>> targets[] = {{"GaussianBlur", BlurSeeds},
                                                                                    {"SpotFilter", SpotSeeds}};
    for (const auto& [name, write] : targets) {
        const fs::path directory = fs::path(argv[1]) / name;
        fs::create_directories(directory);
        write(directory);
    }
    return 0;
}
