// cv::GaussianBlur with the engine's tap count and sigma, on the engine's input pixels. The output Mat is
// made once and its pages touched before the timing, so the timing holds neither the allocation of the result
// nor the faults of its first writes (the engine's host touches its buffers so too).
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "Peers.h"
#include "QVKFilters.h"

namespace qvkbench {

namespace {

int MatType(int32_t model) {
    switch (model) {
        case QVKModelGray8:
            return CV_8UC1;
        case QVKModelRgb8:
            return CV_8UC3;
        case QVKModelCmyk8:
            return CV_8UC4;
        case QVKModelRgb16:
            return CV_16UC3;
        default:
            return -1;
    }
}

void Blur(benchmark::State& state, const Pixels& source, int32_t model, float sigma, int32_t threads) {
    const int type = MatType(model);
    if (type < 0) return state.SkipWithError("no OpenCV type for this colour model");
    cv::setNumThreads(threads);
    const cv::Mat in(source.height, source.width, type, source.data, static_cast<size_t>(source.rowBytes));
    cv::Mat out(source.height, source.width, type);
    out.setTo(cv::Scalar::all(0));
    const int taps = KernelTaps(sigma);
    for (auto _ : state) {
        cv::GaussianBlur(in, out, cv::Size(taps, taps), sigma, sigma, cv::BORDER_REFLECT_101);
        benchmark::DoNotOptimize(out.data);
    }
    state.SetLabel("ksize " + std::to_string(taps));
    CountPixels(state, int64_t{source.width} * source.height);
    cv::setNumThreads(1);
}

}  // namespace

BlurPeer OpenCVPeer() {
    return {"opencv", CV_VERSION, Blur};
}

}  // namespace qvkbench
