// libvips' gaussblur on the engine's input pixels, written into one preallocated output buffer, with the
// operation cache off so that every iteration computes every pixel.
//
// gaussblur takes no tap count: its kernel reaches as far as the Gaussian stays above `min_ampl`. The
// minimum amplitude is solved for here, by bisection against the kernel libvips itself builds, so that the
// kernel has exactly the engine's number of taps.
#include <vips/vips.h>

#include <cmath>
#include <cstdio>

#include "BenchHost.h"
#include "Peers.h"

namespace qvkbench {

namespace {

// Taps of the separable kernel that gaussblur builds for this sigma and minimum amplitude (0: failure).
int VipsTaps(double sigma, double minAmplitude) {
    VipsImage* mask = nullptr;
    if (vips_gaussmat(&mask, sigma, minAmplitude, "separable", TRUE, "precision", VIPS_PRECISION_INTEGER, nullptr))
        return 0;
    const int taps = mask->Xsize;
    g_object_unref(mask);
    return taps;
}

// The tap count falls as the minimum amplitude rises. Returns the geometric middle of the amplitudes that
// give exactly `taps`, or 0 when none does.
double MinAmplitudeFor(double sigma, int taps) {
    auto boundary = [&](bool atLeast) {
        // atLeast: the largest amplitude still giving >= taps; otherwise the smallest giving <= taps.
        double low = std::log(1e-4), high = std::log(0.999);
        for (int i = 0; i < 100; ++i) {
            const double middle = (low + high) / 2;
            const int t = VipsTaps(sigma, std::exp(middle));
            if (atLeast ? t >= taps : t > taps)
                low = middle;
            else
                high = middle;
        }
        return atLeast ? low : high;
    };
    const double upper = boundary(true), lower = boundary(false);
    const double amplitude = std::exp((lower + upper) / 2);
    return VipsTaps(sigma, amplitude) == taps ? amplitude : 0;
}

VipsBandFormat BandFormat(int32_t model) {
    return BitsPerChannel(model) == 16 ? VIPS_FORMAT_USHORT : VIPS_FORMAT_UCHAR;
}

void Blur(benchmark::State& state, const Pixels& source, int32_t model, float sigma, int32_t threads) {
    const int taps = KernelTaps(sigma);
    const double minAmplitude = MinAmplitudeFor(sigma, taps);
    if (minAmplitude == 0) return state.SkipWithError("no min_ampl gives the engine's tap count");
    vips_concurrency_set(threads);
    const size_t bytes = static_cast<size_t>(source.rowBytes) * static_cast<size_t>(source.height);
    PixelBuffer output(bytes);
    VipsImage* in =
        vips_image_new_from_memory(source.data, bytes, source.width, source.height, Channels(model), BandFormat(model));
    bool failed = in == nullptr;
    for (auto _ : state) {
        if (failed) break;
        VipsImage* blurred = nullptr;
        VipsImage* out = nullptr;
        failed = vips_gaussblur(in, &blurred, sigma, "min_ampl", minAmplitude, nullptr) != 0 ||
                 (out = vips_image_new_from_memory(output.data(), bytes, source.width, source.height, Channels(model),
                                                   BandFormat(model))) == nullptr ||
                 vips_image_write(blurred, out) != 0;
        if (out != nullptr) g_object_unref(out);
        if (blurred != nullptr) g_object_unref(blurred);
    }
    if (in != nullptr) g_object_unref(in);
    vips_concurrency_set(1);
    if (failed) return state.SkipWithError(vips_error_buffer());
    char label[64];
    std::snprintf(label, sizeof label, "min_ampl %.6g, %d taps", minAmplitude, taps);
    state.SetLabel(label);
    CountPixels(state, int64_t{source.width} * source.height);
}

}  // namespace

BlurPeer VipsPeer(const char* program) {
    if (VIPS_INIT(program) != 0) return {"vips", "", nullptr};
    vips_cache_set_max(0);
    vips_concurrency_set(1);
    return {"vips", vips_version_string(), Blur};
}

}  // namespace qvkbench
