// Peak memory of one filter call: the rise of the process's peak resident set (getrusage ru_maxrss) over
// the call, beside the bytes the host handed out for it. A process measures one call, since the peak
// resident set only ever grows.
//
// Usage: qvk_bench_memory blur <format> <size> <sigma> <plain|masked>
//        qvk_bench_memory spot <format> <size>
//        qvk_bench_memory opencv-blur <format> <size> <sigma>   (when built with OpenCV)
// Prints one JSON object.
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "BenchHost.h"
#include "QVKFilters.h"
#include "Workloads.h"

#ifdef QVK_BENCH_WITH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace qvkbench {

namespace {

int64_t PeakResidentBytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return int64_t{usage.ru_maxrss} * 1024;  // kilobytes on Linux
}

const Format* FindFormat(const char* name) {
    for (const Format& format : Formats())
        if (std::strcmp(format.name, name) == 0) return &format;
    return nullptr;
}

int Usage() {
    std::fprintf(stderr,
                 "usage: qvk_bench_memory blur <format> <size> <sigma> <plain|masked>\n"
                 "       qvk_bench_memory spot <format> <size>\n"
                 "       qvk_bench_memory opencv-blur <format> <size> <sigma>\n");
    return 2;
}

struct Measurement {
    std::string what;
    const Format* format;
    int32_t size;
    int64_t sourceBytes, resultBytes, hostPeakBytes, rssIncrease;
    bool ok;
};

void Print(const Measurement& m) {
    std::printf(
        "{\"case\": \"%s\", \"format\": \"%s\", \"size\": %d, \"ok\": %s, \"source_bytes\": %lld, "
        "\"result_bytes\": %lld, \"host_peak_bytes\": %lld, \"tile_bytes\": %lld, \"rss_increase_bytes\": %lld}\n",
        m.what.c_str(), m.format->name, m.size, m.ok ? "true" : "false", static_cast<long long>(m.sourceBytes),
        static_cast<long long>(m.resultBytes), static_cast<long long>(m.hostPeakBytes),
        static_cast<long long>(m.hostPeakBytes - m.resultBytes), static_cast<long long>(m.rssIncrease));
}

}  // namespace

int Main(int argc, char** argv) {
    if (argc < 4) return Usage();
    const std::string filter = argv[1];
    const Format* format = FindFormat(argv[2]);
    const int32_t size = std::atoi(argv[3]);
    if (format == nullptr || size <= 0) return Usage();
    const int32_t model = format->model;
    const bool masked = filter == "blur" && argc > 5 && std::strcmp(argv[5], "masked") == 0;
    const float sigma = argc > 4 ? static_cast<float>(std::atof(argv[4])) : 0;
    if ((filter == "blur" || filter == "opencv-blur") && sigma <= 0) return Usage();

    // The inputs exist before the baseline is taken: only what the call adds is measured.
    const Pixels& source = SourcePixels(model, size);
    const Pixels* mask = masked ? &MaskPixels(size) : nullptr;
    const int64_t imageBytes = int64_t{source.rowBytes} * size;
    Measurement m{filter, format, size, imageBytes, 0, 0, 0, false};
    BenchHost host;
    QVKImageHandle sourceHandle = host.WrapImage(model, size, size, source.data, source.rowBytes);
    const QVKRect whole{0, size - 1, 0, size - 1};
    if (mask != nullptr) {
        host.SetMask(sourceHandle, host.WrapImage(2, size, size, mask->data, mask->rowBytes), whole);
        m.sourceBytes += int64_t{mask->rowBytes} * size;
    }

    const int64_t before = PeakResidentBytes();
    if (filter == "blur") {
        m.what = std::string("blur s") + argv[4] + (masked ? " masked" : " plain");
        QVKImageHandle result = nullptr;
        QVKRect resultRect = whole;
        m.ok = QVKGaussianBlur(&host, sourceHandle, whole, result, resultRect, sigma, 0, false);
        m.resultBytes = imageBytes + (masked ? int64_t{size} * size : 0);
    } else if (filter == "spot") {
        // 500/64 runs no pass: the call holds its three images all the same, and ends in moments.
        m.what = "spot 500-64";
        QVKImageHandle result = nullptr;
        m.ok = QVKSpotFilter(&host, sourceHandle, result, size / 2, size / 2, 500, 64, false, 0);
        m.resultBytes = imageBytes;
#ifdef QVK_BENCH_WITH_OPENCV
    } else if (filter == "opencv-blur") {
        m.what = std::string("opencv blur s") + argv[4];
        int type = -1;
        switch (model) {
            case QVKModelGray8:
                type = CV_8UC1;
                break;
            case QVKModelRgb8:
                type = CV_8UC3;
                break;
            case QVKModelCmyk8:
                type = CV_8UC4;
                break;
            case QVKModelRgb16:
                type = CV_16UC3;
                break;
        }
        cv::setNumThreads(1);
        const cv::Mat in(size, size, type, source.data, static_cast<size_t>(source.rowBytes));
        cv::Mat out;
        const int taps = KernelTaps(sigma);
        cv::GaussianBlur(in, out, cv::Size(taps, taps), sigma, sigma, cv::BORDER_REFLECT_101);
        m.ok = !out.empty();
        m.resultBytes = imageBytes;
        m.hostPeakBytes = imageBytes;  // the output Mat is the result: OpenCV has no tiles to report
#endif
    } else {
        return Usage();
    }
    m.rssIncrease = PeakResidentBytes() - before;
    if (filter != "opencv-blur") m.hostPeakBytes = static_cast<int64_t>(host.PeakCreatedBytes());
    Print(m);
    return m.ok ? 0 : 1;
}

}  // namespace qvkbench

int main(int argc, char** argv) {
    return qvkbench::Main(argc, argv);
}
