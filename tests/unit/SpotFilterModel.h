// A small independent model of the spot filter for whole-image checks, and helpers shared by its tests.
//
// The model works on plain sample arrays: each ring by a full search over the thresholds, each blur pass
// into a fresh picture from the one before, each tap visited in row order. It takes the per-ring tables
// from the engine, whose entries the table tests pin to their documented values.
#ifndef QVK_TEST_SPOT_FILTER_MODEL_H
#define QVK_TEST_SPOT_FILTER_MODEL_H

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "RaisedCode.h"
#include "TestHost.h"
#include "spot/SpotFilter.h"

namespace spotmodel {

struct Picture {
    int32_t width = 0, height = 0, channels = 0;
    uint32_t maximum = 255;
    std::vector<uint32_t> samples;

    uint32_t& At(int32_t x, int32_t y, int32_t c) { return samples[(size_t(y) * width + x) * channels + c]; }
    uint32_t At(int32_t x, int32_t y, int32_t c) const { return samples[(size_t(y) * width + x) * channels + c]; }
    bool operator==(const Picture& other) const { return samples == other.samples; }
};

inline Picture Read(qvktest::TestHost& host, QVKImageHandle image) {
    Picture picture;
    picture.width = host.Width(image);
    picture.height = host.Height(image);
    picture.channels = qvktest::Channels(host.Model(image));
    picture.maximum = qvktest::BitsPerChannel(host.Model(image)) == 16 ? 65535 : 255;
    for (int32_t y = 0; y < picture.height; ++y)
        for (int32_t x = 0; x < picture.width; ++x)
            for (int32_t c = 0; c < picture.channels; ++c)
                picture.samples.push_back(host.Sample(image, x, y, c));
    return picture;
}

// The first (and only) ring whose band holds the squared distance, searching outward.
inline int32_t Ring(int32_t x, int32_t y, int32_t centreX, int32_t centreY, const double* thresholds) {
    const double dx = double(int64_t{x} - centreX), dy = double(int64_t{y} - centreY);
    const double squared = dx * dx + dy * dy;
    int32_t ring = 0;
    while (ring < 24 && squared >= thresholds[ring + 1])
        ++ring;
    return ring;
}

inline uint32_t Scale(uint32_t v, double f, uint32_t maximum) {
    const double s = v * f;
    return s <= 0 ? 0 : s >= maximum ? maximum : uint32_t(s);
}

inline Picture Brighten(const Picture& in, int32_t model, int32_t centreX, int32_t centreY, const double* thresholds,
                        const double* factors) {
    Picture out = in;
    for (int32_t y = 0; y < in.height; ++y)
        for (int32_t x = 0; x < in.width; ++x) {
            const double f = factors[Ring(x, y, centreX, centreY, thresholds)];
            if (f == 1.0) continue;
            for (int32_t c = 0; c < (model == 4 ? 1 : in.channels); ++c) {
                const uint32_t v = in.At(x, y, c);
                out.At(x, y, c) =
                    in.channels == 4 ? in.maximum - Scale(in.maximum - v, f, in.maximum) : Scale(v, f, in.maximum);
            }
        }
    return out;
}

// The pictures before the first pass and after each of the N passes; ring k is blurred in the last
// passCounts[k] of them.
inline std::vector<Picture> BlurStates(const Picture& in, int32_t centreX, int32_t centreY, const double* thresholds,
                                       const int32_t* passCounts, const double* centreWeights) {
    const int32_t passes = passCounts[24];
    std::vector<Picture> states{in};
    for (int32_t pass = 1; pass <= passes; ++pass) {
        const Picture& from = states.back();
        Picture to = from;
        for (int32_t y = 0; y < in.height; ++y)
            for (int32_t x = 0; x < in.width; ++x) {
                const int32_t ring = Ring(x, y, centreX, centreY, thresholds);
                if (passCounts[ring] < passes - pass + 1) continue;
                const double weights[3][3] = {{1, 2, 1}, {2, centreWeights[ring], 2}, {1, 2, 1}};
                double sums[4] = {0, 0, 0, 0}, weightSum = 0;
                for (int32_t dy = -1; dy <= 1; ++dy)
                    for (int32_t dx = -1; dx <= 1; ++dx) {
                        if (x + dx < 0 || x + dx >= in.width || y + dy < 0 || y + dy >= in.height) continue;
                        const double w = weights[dy + 1][dx + 1];
                        for (int32_t c = 0; c < in.channels; ++c)
                            sums[c] += from.At(x + dx, y + dy, c) * w;
                        weightSum += w;
                    }
                for (int32_t c = 0; c < in.channels; ++c)
                    to.At(x, y, c) = uint32_t(sums[c] / weightSum + 0.25);
            }
        states.push_back(std::move(to));
    }
    return states;
}

// An algorithm object for `source`, for driving the tables and phases directly.
inline QVKSpotFilterAlgorithm Algorithm(qvktest::TestHost& host, QVKImageHandle source, double spotSize = 20,
                                        double sharpness = 1, int32_t centreX = 0, int32_t centreY = 0) {
    return QVKSpotFilterAlgorithm(&host, source, centreX, centreY, spotSize, sharpness, false, 0.0);
}

// A host image used as a plain pixel buffer.
struct Buffer {
    uint8_t* data;
    int32_t rowBytes;
};
inline Buffer BufferOf(qvktest::TestHost& host, QVKImageHandle image) {
    return {host.Row(image, 0), host.RowBytes(image)};
}

// The arguments of one phase call on 4 x 3 one-channel buffers, for tables of refusals that change one.
struct PhaseCall {
    PhaseCall(qvktest::TestHost& host, QVKImageHandle a, QVKImageHandle b, QVKImageHandle c)
        : destination(host.Row(a, 0)), second(host.Row(b, 0)), source(host.Row(c, 0)) {
        QVKSpotFilterAlgorithm::ComputeRingThresholds(4, 3, table);
    }
    PhaseCall(const PhaseCall&) = delete;

    uint8_t* destination;
    uint8_t* second;
    const uint8_t* source;
    int32_t destinationRowBytes = 4, secondRowBytes = 4, sourceRowBytes = 4;
    double darkening = 50;
    double table[25];
    const double* thresholds = table;
};

struct Refusal {
    const char* name;
    std::function<void(PhaseCall&, QVKSpotFilterAlgorithm&)> change;
    int32_t expected;
};

using Phase = std::function<void(const QVKSpotFilterAlgorithm&, const PhaseCall&, QVKProgressMeterSegment&)>;

// Runs `phase` once per case, on a valid call that the case has changed, and expects the case's code.
inline void ExpectRefusals(const std::vector<Refusal>& cases, const Phase& phase) {
    for (const Refusal& refusal : cases) {
        qvktest::TestHost host;
        const QVKImageHandle a = host.AddImage(1, 4, 3), b = host.AddImage(1, 4, 3), c = host.AddImage(1, 4, 3);
        QVKSpotFilterAlgorithm algorithm = Algorithm(host, a);
        PhaseCall call(host, a, b, c);
        refusal.change(call, algorithm);
        QVKProgressMeterSegment root(&host, 1);
        EXPECT_EQ(qvktest::RaisedCode([&] { phase(algorithm, call, root); }), refusal.expected) << refusal.name;
    }
}

}  // namespace spotmodel

#endif
