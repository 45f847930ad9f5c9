// One fuzzed blur call: its fields, and running it on the test host with the promise checked.
#ifndef QVK_FUZZ_GAUSSIAN_BLUR_CASE_H
#define QVK_FUZZ_GAUSSIAN_BLUR_CASE_H

#include "FuzzCase.h"
#include "FuzzHost.h"

namespace qvkfuzz {

struct BlurCase {
    HostCase host;
    uint8_t mask =
        0;  // bits 0-1: none, owned, not owned, owned; bits 2-4 its model; bit 5 bounds unrelated to its size
    uint8_t maskAnswer = 0;
    uint8_t maskModes[4] = {};
    int16_t maskBounds[4] = {};  // left, top, then width and height (or right and bottom when unrelated)
    uint8_t rectModes[4] = {};
    int16_t rect[4] = {RawCoordinate(0), RawCoordinate(14), RawCoordinate(0), RawCoordinate(10)};
    uint8_t limitModes[4] = {};
    int16_t limit[4] = {};
    uint8_t limited = 0;  // odd: `limit` is the caller's limit; even: none
    uint8_t tileWidth = 9, tileHeight = 9;
    uint8_t sigmaMode = 12;  // below 160: a value of the table; 160-191: a long kernel; 192 up: raw bits
    uint32_t sigmaBits = 0;
    uint8_t kernelMode = 0;  // below 160: a size of the table; 160-191: 1 to 4001 taps; 192 up: raw
    int16_t kernelRaw = 0;
    uint8_t noEdgeRenormalise = 0;

    template <typename Io>
    void Visit(Io& io) {
        host.Visit(io);
        io(mask), io(maskAnswer);
        for (int i = 0; i < 4; ++i)
            io(maskModes[i]), io(maskBounds[i]);
        for (int i = 0; i < 4; ++i)
            io(rectModes[i]), io(rect[i]);
        for (int i = 0; i < 4; ++i)
            io(limitModes[i]), io(limit[i]);
        io(limited), io(tileWidth), io(tileHeight), io(sigmaMode), io(sigmaBits), io(kernelMode), io(kernelRaw),
            io(noEdgeRenormalise);
    }

    float Sigma() const {
        constexpr float kInfinity = std::numeric_limits<float>::infinity();
        const float table[] = {std::numeric_limits<float>::quiet_NaN(),
                               kInfinity,
                               -kInfinity,
                               0.0f,
                               -0.0f,
                               -1.0f,
                               1e-40f,
                               std::numeric_limits<float>::min(),
                               0.05f,
                               0.1f,
                               0.4f,
                               0.41f,
                               1.0f,
                               1.5f,
                               2.5f,
                               4.0f,
                               10.0f,
                               100.0f,
                               4.3e8f,
                               1e9f,
                               std::numeric_limits<float>::max()};
        // The command line takes sigma up to 800 (4001 taps): long kernels get a range of their own.
        if (sigmaMode >= 160 && sigmaMode < 192) return static_cast<float>(sigmaBits % 160001) / 200.0f;
        if (sigmaMode < 192) return Pick(table, sigmaMode);
        float sigma;
        std::memcpy(&sigma, &sigmaBits, sizeof sigma);
        return sigma;
    }
    int32_t KernelSize() const {
        const int32_t table[] = {0, 0, -1, 1, 2, 3, 4, 5, 7, 8, 64, kInt32Min, kInt32Max, 1 << 30};
        if (kernelMode >= 160 && kernelMode < 192) return 1 + static_cast<uint16_t>(kernelRaw) % 4001;
        return kernelMode < 192 ? Pick(table, kernelMode) : kernelRaw;
    }
    int32_t Tile(uint8_t raw) const {
        const int32_t table[] = {-1, 0, 1, 2, 3, 5, 8, 16, 64, 256, 1000, kInt32Max, 7, 31, 100, kInt32Min};
        return Pick(table, raw);
    }
    QVKRect RectOf(const uint8_t (&modes)[4], const int16_t (&raw)[4]) const {
        return QVKRect{Coordinate(modes[0], raw[0]), Coordinate(modes[1], raw[1]), Coordinate(modes[2], raw[2]),
                       Coordinate(modes[3], raw[3])};
    }
};

// The taps the kernel allocates, or none when it is refused first.
inline std::optional<int64_t> TapsToBuild(float sigma, int32_t kernelSize) {
    if (!(sigma > 0.0f) || !std::isfinite(sigma)) return std::nullopt;
    if (kernelSize > 0) return kernelSize;
    const float reach = std::ceil(sigma * 2.5f);
    if (!(reach <= 2147483647.0f)) return std::nullopt;
    const int64_t taps = 2 * static_cast<int64_t>(reach) + 1;
    if (taps > kInt32Max) return std::nullopt;
    return taps;
}

// Kernels past this are not passed: the engine allocates and fills every weight before the host is asked
// anything (up to 2^31 of them), which would measure the machine's memory rather than the engine.
constexpr int64_t kMaxTaps = 4096;
// Bounds on the work of one run, so that the fuzzer stays fast: samples times taps, and tiles.
constexpr int64_t kMaxWork = int64_t{1} << 22;
constexpr int64_t kMaxTiles = 4096;
// The host's budget for one image: a larger result is refused before any pixel is computed. The tiles of a
// kernel of 4001 taps are 4008 x 4008 pixels whatever the image: the budget takes them up to 4 bytes a
// pixel (the test host clears every image it makes), 16-bit colour up to about 2900 taps.
constexpr int64_t kMaxImageBytes = int64_t{64} << 20;

// One axis of a request as the engine derives it: the request clipped to the image, grown by the kernel's
// reach (taps - 1 in all, an even kernel reaching one less before) and clipped to the caller's limit.
struct Axis {
    int64_t work = 0, result = 0;  // lengths, 0 when empty
    int64_t taps;

    Axis(int32_t first, int32_t last, int64_t extent, int64_t taps, bool limited, int32_t limitFirst, int32_t limitLast)
        : taps(taps) {
        const int64_t workFirst = std::max<int64_t>(first, 0), workLast = std::min<int64_t>(last, extent - 1);
        if (workLast < workFirst) return;
        work = workLast - workFirst + 1;
        const int64_t before = taps - 1 - taps / 2, after = taps / 2;
        int64_t resultFirst = workFirst - before, resultLast = workLast + after;
        if (limited) {
            resultFirst = std::max<int64_t>(resultFirst, limitFirst);
            resultLast = std::min<int64_t>(resultLast, limitLast);
        }
        result = std::max<int64_t>(0, resultLast - resultFirst + 1);
    }
    int64_t Tiles(int32_t tile) const { return (result + tile - 1) / tile; }
    // The rows or columns pass 1 reads: each tile's apron, clipped to the work.
    int64_t Apron(int32_t tile) const { return Tiles(tile) * std::min<int64_t>(tile + taps - 1, work); }
};

// Whether a run of the case stays within the fuzzer's bounds of work and tiles.
inline bool WithinBounds(const BlurCase& c, int64_t width, int64_t height, int64_t taps, int32_t tileWidth,
                         int32_t tileHeight) {
    const QVKRect rect = c.RectOf(c.rectModes, c.rect);
    const QVKRect limit = c.RectOf(c.limitModes, c.limit);
    const bool limited = c.limited % 2 && limit.left <= limit.right && limit.top <= limit.bottom;
    const Axis x(rect.left, rect.right, width, taps, limited, limit.left, limit.right);
    const Axis y(rect.top, rect.bottom, height, taps, limited, limit.top, limit.bottom);
    const int64_t samples = qvktest::Channels(c.host.RealModel()) + 1;  // with a mask
    const int64_t resultBytes = x.result * y.result * qvktest::BytesPerPixel(c.host.RealModel());
    // Refused before any pixel work: tiles below 1, no result, a result past the host's budget.
    if (tileWidth < 1 || tileHeight < 1 || x.result == 0 || y.result == 0 || resultBytes > kMaxImageBytes) return true;
    if (x.Tiles(tileWidth) * y.Tiles(tileHeight) > kMaxTiles) return false;
    const int64_t pass1 = x.result * y.Apron(tileHeight), pass2 = x.result * y.result;
    return (pass1 + pass2) * taps * samples <= kMaxWork;
}

// Calls the blur as the case says, on `host` answering from `faults`; false when the case is skipped for
// its work.
inline bool CallBlur(const BlurCase& c, FuzzHost& host, FuzzInput faults, qvktest::CallRecord& record,
                     QVKRect& resultRect) {
    const float sigma = c.Sigma();
    const int32_t kernelSize = c.KernelSize();
    const std::optional<int64_t> taps = TapsToBuild(sigma, kernelSize);
    if (taps && *taps > kMaxTaps) return false;
    const auto [width, height] = c.host.Sides(6000);
    const int32_t tileWidth = c.Tile(c.tileWidth), tileHeight = c.Tile(c.tileHeight);
    if (!WithinBounds(c, width, height, taps.value_or(1), tileWidth, tileHeight)) return false;

    record.source = c.host.Prepare(host, 6000);
    host.maxImageBytes = kMaxImageBytes;
    host.tileWidth = tileWidth;
    host.tileHeight = tileHeight;

    if (c.mask % 4 != 0) {
        const int32_t model = Pick<int32_t>({QVKModelMask, QVKModelMask, QVKModelMask, QVKModelMask, QVKModelMask,
                                             QVKModelGray8, QVKModelGray16, QVKModelBitmap},
                                            c.mask >> 2);
        const bool unrelated = (c.mask >> 5) & 1;
        const int32_t left = Coordinate(c.maskModes[0], c.maskBounds[0]);
        const int32_t top = Coordinate(c.maskModes[1], c.maskBounds[1]);
        QVKRect bounds{left, 0, top, 0};
        int32_t maskWidth = Side(static_cast<uint16_t>(c.maskBounds[2]));
        int32_t maskHeight = Side(static_cast<uint16_t>(c.maskBounds[3]));
        if (unrelated) {
            // A host whose bounds do not match its mask: copies it was misled into asking for are refused
            // like any other, as a host that checks does.
            bounds.right = Coordinate(c.maskModes[2], c.maskBounds[2]);
            bounds.bottom = Coordinate(c.maskModes[3], c.maskBounds[3]);
            host.countOutOfRangeCopies = false;
        } else {
            // Bounds that describe the mask exactly, wherever they lie.
            bounds.left = std::min(left, kInt32Max - maskWidth + 1);
            bounds.top = std::min(top, kInt32Max - maskHeight + 1);
            bounds.right = bounds.left + (maskWidth - 1);
            bounds.bottom = bounds.top + (maskHeight - 1);
        }
        record.mask = host.AddImage(model, maskWidth, maskHeight, LayoutOf(c.host.sourceLayout));
        host.FillRandom(record.mask, c.host.pixelSeed + 1);
        record.maskOwned = (c.mask % 4) != 2;
        if (record.maskOwned) host.maskHandedOver = record.mask;
        host.SetMask(record.source, record.mask, bounds, record.maskOwned);
        record.maskPixels = host.Pixels(record.mask);
    }
    host.getMaskAnswer = Pick<int32_t>({0, 0, 0, 0, 1, 5}, c.maskAnswer);
    record.sourcePixels = host.Pixels(record.source);

    const QVKRect rect = c.RectOf(c.rectModes, c.rect);
    resultRect = c.limited % 2 ? c.RectOf(c.limitModes, c.limit) : QVKRect{0, -1, 0, -1};
    const ChosenServices services(host, c.host.ServicesChoice());
    host.Script(faults);
    record.result = reinterpret_cast<QVKImageHandle>(uintptr_t{0xBAD});
    record.ok = QVKGaussianBlur(services.Services(), record.source, rect, record.result, resultRect, sigma, kernelSize,
                                c.noEdgeRenormalise & 1);
    host.EndScript();
    return true;
}

inline void RunBlur(const BlurCase& c, FuzzInput& faults) {
    RunChecked(c, faults, CallBlur);
}

}  // namespace qvkfuzz

#endif
