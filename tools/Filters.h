// The two filters as the tool runs them: the blur split into horizontal bands, one engine call per band on
// its own thread, and the spot filter as one call on the whole image.
#ifndef QVK_TOOL_FILTERS_H
#define QVK_TOOL_FILTERS_H

#include <optional>

#include "BlurKernelReach.h"
#include "EngineLibrary.h"
#include "Image.h"

namespace qvk {

// The largest tile side, given or chosen: the engine's tile images stay within reason.
constexpr int32_t kMaxTile = 4096;

struct RunSettings {
    int32_t threads = 1;
    int32_t tileWidth = 256;
    int32_t tileHeight = 256;
    bool showProgress = false;
    bool interruptAtFirstReport = false;  // test aid, see ImageHost
};

struct BlurParameters {
    float sigma = 1;
    int32_t kernelSize = 0;  // 0: the automatic size
    bool noEdgeRenormalise = false;
    bool grow = false;              // the result covers the whole reach of the kernel
    std::optional<QVKRect> region;  // blur only this rectangle and put it back into a copy of the image
};

struct SpotParameters {
    int32_t centreX = 0;
    int32_t centreY = 0;
    double spotSize = 100;
    double sharpness = 10;
    bool applyDarkening = false;
    double darkening = 0;
};

// The user pressed Ctrl-C while the engine ran; no output is written.
struct InterruptedError : std::runtime_error {
    InterruptedError() : std::runtime_error("interrupted") {}
};

// The tile size for a kernel when the user gives none: 256 x 256, or four times the kernel's reach when that
// is larger (and no larger than the image), so large kernels do not pay for an apron many times the tile.
void TileForKernel(const BlurParameters& parameters, int32_t width, int32_t height, RunSettings& settings);

// Throws FilterError (the engine failed), InterruptedError, or UsageError (a region outside the image).
Image RunBlur(const EngineLibrary& engine, const Image& input, const BlurParameters& parameters,
              const RunSettings& settings);
Image RunSpot(const EngineLibrary& engine, const Image& input, const SpotParameters& parameters,
              const RunSettings& settings);

}  // namespace qvk

#endif
