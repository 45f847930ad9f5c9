// What a fuzzer input means: a flat run of raw fields, read front to back (zero once the input is used up),
// each interpreted where it is used; the bytes after the fields answer the host calls one by one. A case
// lists its fields once, in `Visit`, so the seed generator writes exactly what the fuzzers read.
//
// The host is the test host: images of any colour model, layout and guard, masks, copies, progress, tile
// sizes and a byte budget, all chosen by the input, and any answer or throw at any call (FuzzHost.h).
#ifndef QVK_FUZZ_CASE_H
#define QVK_FUZZ_CASE_H

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "Promise.h"
#include "TestHost.h"

namespace qvkfuzz {

using qvktest::Fault;
using qvktest::Guard;
using qvktest::Layout;
using qvktest::TestHost;

// Reads raw fields in order; past the end every field reads 0.
class FuzzInput {
public:
    FuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    template <typename T>
    void operator()(T& field) {
        uint8_t bytes[sizeof(T)] = {};
        for (size_t b = 0; b < sizeof(T) && at_ < size_; ++b)
            bytes[b] = data_[at_++];
        std::memcpy(&field, bytes, sizeof(T));
    }
    std::optional<uint8_t> NextByte() {
        if (at_ >= size_) return std::nullopt;
        return data_[at_++];
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

// Writes raw fields in the same order: the seed generator's side.
class FuzzOutput {
public:
    template <typename T>
    void operator()(T& field) {
        uint8_t bytes[sizeof(T)];
        std::memcpy(bytes, &field, sizeof(T));
        this->bytes.insert(this->bytes.end(), bytes, bytes + sizeof(T));
    }
    std::vector<uint8_t> bytes;
};

template <typename T, size_t N>
T Pick(const T (&table)[N], uint32_t raw) {
    return table[raw % N];
}

constexpr int32_t kInt32Min = std::numeric_limits<int32_t>::min();
constexpr int32_t kInt32Max = std::numeric_limits<int32_t>::max();

// A coordinate: mostly near the images, sometimes at either end of the 32-bit range.
constexpr int32_t kCoordinateShift = 60;
inline int32_t Coordinate(uint8_t mode, int16_t raw) {
    switch (mode % 8) {
        case 6:
            return kInt32Min + (raw & 3);
        case 7:
            return kInt32Max - (raw & 3);
        default:
            return raw % 400 - kCoordinateShift;
    }
}
// The raw field that reads as coordinate `value` (-60 to 339) in the common mode.
constexpr int16_t RawCoordinate(int32_t value) {
    return static_cast<int16_t>(value + kCoordinateShift);
}

// A side of an image, 1 to 300 pixels.
inline int32_t Side(uint16_t raw) {
    return raw % 300 + 1;
}

// Bits 0-2 the padding, bit 3 bottom-up, bits 4-5 both set: hidden pixels, bits 6-7: 2 a guard after the
// rows, 3 a guard before them.
inline Layout LayoutOf(uint8_t raw) {
    Layout layout;
    layout.padding = raw % 8;
    layout.bottomUp = (raw >> 3) & 1;
    layout.exposePixels = ((raw >> 4) & 3) != 3;
    layout.guard = raw >> 6 == 2 ? Guard::After : raw >> 6 == 3 ? Guard::Before : Guard::None;
    return layout;
}

// The source, the host's behaviour and its answers: what both filters share.
struct HostCase {
    uint8_t model = 1;  // 0..8, or 9..11: model 3 misreported as an invalid index
    uint16_t width = 15, height = 11;
    uint8_t sourceLayout = 0, createdLayout = 0;
    // bit 0 host copies, bit 1 releaseMask, bits 2-3 BeginProgress's answer, bit 4 progress inactive,
    // bits 5-7 the services the engine is given (ChosenServices)
    uint8_t flags = 1;
    uint8_t fullScale = 0, firstUpdate = 0, cancel = 0;
    uint32_t pixelSeed = 1;

    template <typename Io>
    void Visit(Io& io) {
        io(model), io(width), io(height), io(sourceLayout), io(createdLayout), io(flags), io(fullScale),
            io(firstUpdate), io(cancel), io(pixelSeed);
    }

    int32_t RealModel() const { return model % 12 <= QVKModelCmyk16 ? model % 12 : QVKModelRgb8; }

    uint8_t ServicesChoice() const { return flags >> 5; }

    // The source's width and height; `maxArea` bounds the work of one call.
    std::pair<int32_t, int32_t> Sides(int32_t maxArea) const {
        const int32_t w = Side(width);
        int32_t h = Side(height);
        if (w * h > maxArea) h = std::max(1, maxArea / w);
        return {w, h};
    }

    // Sets the host up and adds the source.
    QVKImageHandle Prepare(TestHost& host, int32_t maxArea) const {
        host.provideCopy = flags & 1;
        host.attachSetsReleaseMask = (flags >> 1) & 1;
        host.beginProgressAnswer = Pick<int32_t>({1, 0, 0, 7}, flags >> 2);
        host.progressActive = ((flags >> 4) & 1) == 0;
        host.fullScale = Pick<int32_t>({100, 7, 1, 0, -3, 1000, kInt32Max, 25}, fullScale);
        host.firstUpdateAnswer = Pick<int32_t>({0, 0, 1, 9}, firstUpdate);
        if (cancel % 4 == 3) host.cancelAtReport = cancel / 4;
        host.createdLayout = LayoutOf(createdLayout);
        host.maxImageBytes = 4 << 20;
        const auto [w, h] = Sides(maxArea);
        const QVKImageHandle source = host.AddImage(RealModel(), w, h, LayoutOf(sourceLayout));
        host.FillRandom(source, pixelSeed);
        if (model % 12 > QVKModelCmyk16) host.ReportModel(source, Pick<int32_t>({9, -1, kInt32Min}, model % 12 - 9));
        return source;
    }
};

// Ends the run when the call broke a promise, naming each one and the host calls it made.
inline void Check(TestHost& host, const qvktest::CallRecord& record) {
    const std::vector<std::string> broken = qvktest::BrokenPromises(host, record);
    if (broken.empty()) return;
    for (const std::string& call : host.CallTexts())
        std::fprintf(stderr, "  %s\n", call.c_str());
    for (const std::string& promise : broken)
        std::fprintf(stderr, "broken promise: %s\n", promise.c_str());
    std::abort();
}

// One fuzzer input: the case's fields, then the answers to the host calls.
template <typename Case>
int RunInput(const uint8_t* data, size_t size, void (*run)(const Case&, FuzzInput&)) {
    FuzzInput input(data, size);
    Case c;
    c.Visit(input);
    run(c, input);
    return 0;
}

}  // namespace qvkfuzz

#endif
