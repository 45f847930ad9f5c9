// One filter call on the test host, set up from a table row: which export, the source's colour model, size
// and layout, the mask and its ownership, and what the host offers (copies, progress, tile size). The
// reliability suites run the same rows under faults, in guarded memory and on many threads at once.
#ifndef QVK_TEST_RELIABILITY_SCENARIO_H
#define QVK_TEST_RELIABILITY_SCENARIO_H

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "Promise.h"
#include "TestHost.h"

namespace qvkreliability {

enum class Filter { Blur, Spot };
enum class Mask { None, Owned, NotOwned };

struct Scenario {
    const char* name;
    Filter filter;
    int32_t model;
    int32_t width, height;
    qvktest::Layout sourceLayout;
    bool hostCopy;
    bool progress;
    int32_t tileWidth = 256, tileHeight = 256;  // blur
    Mask mask = Mask::None;                     // blur
    bool releaseMask = false;                   // blur: AttachImageMask asks the engine to release the result mask
    bool darkening = false;                     // spot
    float sigma = 1.0f;                         // blur
    int32_t kernelSize = 0;                     // blur
};

// Test frameworks name a scenario by its name.
inline void PrintTo(const Scenario& s, std::ostream* out) {
    *out << s.name;
}

// What the spot filter export leaves in a result handle it does not write.
inline QVKImageHandle Untouched() {
    return reinterpret_cast<QVKImageHandle>(uintptr_t{0x5EED});
}

// A host prepared for one scenario, the images the caller owns, and the outcome of running the export.
struct Call {
    explicit Call(const Scenario& s, uint32_t seed = 1, qvktest::Layout created = {}) : scenario(s) {
        host.provideCopy = s.hostCopy;
        host.createdLayout = created;
        host.tileWidth = s.tileWidth;
        host.tileHeight = s.tileHeight;
        host.attachSetsReleaseMask = s.releaseMask;
        if (s.progress) host.EnableProgress(100);
        source = host.AddImage(s.model, s.width, s.height, s.sourceLayout);
        host.FillRandom(source, seed);
        if (s.mask != Mask::None) {
            // Bounds reach past the source on the left and top and stop short of it on the right.
            const QVKRect bounds{-1, s.width - 2, -2, s.height - 1};
            mask = host.AddImage(2, bounds.right - bounds.left + 1, bounds.bottom - bounds.top + 1, s.sourceLayout);
            host.FillRandom(mask, seed + 1);
            host.SetMask(source, mask, bounds, s.mask == Mask::Owned);
        }
        sourcePixels = host.Pixels(source);
        if (mask != nullptr) maskPixels = host.Pixels(mask);
    }

    bool Run() {
        if (scenario.filter == Filter::Blur) {
            result = reinterpret_cast<QVKImageHandle>(uintptr_t{0xBAD});  // the export must clear it
            QVKRect resultRect{0, -1, 0, -1};
            ok = QVKGaussianBlur(&host, source, QVKRect{0, scenario.width - 1, 0, scenario.height - 1}, result,
                                 resultRect, scenario.sigma, scenario.kernelSize, false);
        } else {
            result = Untouched();
            ok = QVKSpotFilter(&host, source, result, scenario.width / 3, scenario.height / 2, 20.0, 1.0,
                               scenario.darkening, scenario.darkening ? 60.0 : 1000.0);
        }
        return ok;
    }

    // The promises of the public header this call broke, in words.
    std::vector<std::string> BrokenPromises() {
        qvktest::CallRecord record;
        record.blur = scenario.filter == Filter::Blur;
        record.ok = ok;
        record.result = result;
        record.resultBefore = Untouched();
        record.source = source;
        record.sourcePixels = sourcePixels;
        record.mask = mask;
        record.maskPixels = maskPixels;
        record.maskOwned = scenario.mask == Mask::Owned;
        return qvktest::BrokenPromises(host, record);
    }

    // The result's pixels, followed by those of its attached mask if it has one. A result created without a
    // handle is read from the host memory it was made in.
    std::vector<uint8_t> ResultPixels() {
        if (result == nullptr) return host.KeptHandlelessPixels();
        std::vector<uint8_t> pixels = host.Pixels(result);
        if (const QVKImageHandle attached = host.AttachedMask(result)) {
            const std::vector<uint8_t> maskBytes = host.Pixels(attached);
            pixels.insert(pixels.end(), maskBytes.begin(), maskBytes.end());
        }
        return pixels;
    }

    const Scenario& scenario;
    qvktest::TestHost host;
    QVKImageHandle source = nullptr;
    QVKImageHandle mask = nullptr;
    std::vector<uint8_t> sourcePixels, maskPixels;
    bool ok = false;
    QVKImageHandle result = nullptr;
};

}  // namespace qvkreliability

#endif
