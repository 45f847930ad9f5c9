// One fuzzed spot-filter call: its fields, and running it on the test host with the promise checked.
#ifndef QVK_FUZZ_SPOT_FILTER_CASE_H
#define QVK_FUZZ_SPOT_FILTER_CASE_H

#include "FuzzCase.h"
#include "FuzzHost.h"

namespace qvkfuzz {

struct SpotCase {
    HostCase host;
    uint8_t centreModes[2] = {};
    int16_t centre[2] = {RawCoordinate(5), RawCoordinate(4)};
    uint8_t parameterModes[3] = {1, 1, 3};  // spotSize, sharpness, darkening
    double raw[3] = {};
    uint8_t applyDarkening = 1;

    template <typename Io>
    void Visit(Io& io) {
        host.Visit(io);
        for (int i = 0; i < 2; ++i)
            io(centreModes[i]), io(centre[i]);
        for (int i = 0; i < 3; ++i)
            io(parameterModes[i]), io(raw[i]);
        io(applyDarkening);
    }

    // The bounds of each range, values just past them, values that are no number at all, and raw doubles.
    double Parameter(int which) const {
        constexpr double kInfinity = std::numeric_limits<double>::infinity();
        const double nan = std::numeric_limits<double>::quiet_NaN();
        const double table[3][10] = {
            {20.0, 260.0, 500.0, 19.999999, 500.000001, nan, kInfinity, -kInfinity, 0.0, 1e300},
            {1.0, 2.0, 64.0, 0.999999, 64.000001, nan, kInfinity, -kInfinity, -0.0, 1e-310},
            {0.0, 50.0, -100.0, 100.0, 100.000001, -100.000001, nan, kInfinity, -kInfinity, -0.0},
        };
        const uint8_t mode = parameterModes[which];
        if (mode < 192) return Pick(table[which], mode);
        return raw[which];
    }
};

// Calls the spot filter as the case says, on `host` answering from `faults`.
inline bool CallSpotFilter(const SpotCase& c, FuzzHost& host, FuzzInput faults, qvktest::CallRecord& record,
                           QVKRect& /*resultRect*/) {
    record.blur = false;
    // Up to 50 passes over every pixel: a few hundred pixels keep a run fast.
    record.source = c.host.Prepare(host, 400);
    record.sourcePixels = host.Pixels(record.source);
    const ChosenServices services(host, c.host.ServicesChoice());
    host.Script(faults);
    record.resultBefore = reinterpret_cast<QVKImageHandle>(uintptr_t{0x5EED});
    record.result = record.resultBefore;
    record.ok = QVKSpotFilter(services.Services(), record.source, record.result,
                              Coordinate(c.centreModes[0], c.centre[0]), Coordinate(c.centreModes[1], c.centre[1]),
                              c.Parameter(0), c.Parameter(1), c.applyDarkening & 1, c.Parameter(2));
    host.EndScript();
    return true;
}

inline void RunSpotFilter(const SpotCase& c, FuzzInput& faults) {
    RunChecked(c, faults, CallSpotFilter);
}

}  // namespace qvkfuzz

#endif
