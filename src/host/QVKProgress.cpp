#include "host/QVKProgress.h"

#include <algorithm>

namespace {
constexpr const char* kRaisingFile = "QVKProgress";
}  // namespace

QVKProgressMeterSegment::QVKProgressMeterSegment(CQVKClientServices* givenServices, int32_t steps)
    : QVKClientServicesAssert(givenServices) {
    if (steps <= 0) return;

    end = 1.0f;
    windowStart = 0.0f;
    position = 0.0f;
    step = 1.0f / static_cast<float>(steps);
    windowSpan = step;
    windowEnd = step;

    bool hostActive = false;
    int32_t hostFullScale = 0;
    CQVKClientServices* host = services;
    const int32_t begun = qvk::GuardedHostCall([&] { return host->BeginProgress(hostActive, hostFullScale); });
    if (begun == 1) return;  // the host offers no progress
    if (begun != 0) QVK_RAISE(begun);
    active = hostActive && hostFullScale > 0;
    fullScale = hostFullScale;
    if (!active) return;

    // The first report may still switch progress off; any later refusal ends the call.
    const int32_t first = qvk::GuardedHostCall([&] { return host->UpdateProgress(0); });
    if (first == 1) {
        active = false;
    } else if (first != 0) {
        QVK_RAISE(first);
    }
}

QVKProgressMeterSegment::QVKProgressMeterSegment(const QVKProgressMeterSegment& parent, int32_t steps,
                                                 int32_t windowSteps)
    : QVKClientServicesAssert(parent.services) {
    if (steps <= 0 || windowSteps <= 0) return;

    active = parent.active;
    lastReported = parent.lastReported;
    fullScale = parent.fullScale;

    const float start = std::min(parent.windowEnd, parent.position);
    position = start;
    windowStart = start;
    end = parent.windowEnd;
    step = (parent.windowEnd - start) / static_cast<float>(steps);
    windowSpan = static_cast<float>(windowSteps) * step;
    windowEnd = start + windowSpan;
}

void QVKProgressMeterSegment::Step() {
    if (!active) return;

    position += step;
    if (position > windowEnd) position = windowEnd;

    // The product is single precision, then widened: a position counts as reaching k once it is within a
    // quarter of k. A value at or past 2^31 cannot be a valid report (fullScale is an int32), so it is
    // dropped before the conversion, which would otherwise overflow.
    const float scaled = static_cast<float>(fullScale) * position;
    const double rounded = static_cast<double>(scaled) + 0.25;
    if (!(rounded < 2147483648.0)) return;
    const int32_t value = static_cast<int32_t>(rounded);
    if (value <= lastReported || value > fullScale) return;

    lastReported = value;
    CQVKClientServices* host = services;
    const int32_t answer = qvk::GuardedHostCall([&] { return host->UpdateProgress(value); });
    if (answer != 0) QVK_RAISE(answer);
}

void QVKProgressMeterSegment::NextWindow(int32_t n) {
    if (!active) return;

    windowStart = windowEnd;
    position = windowEnd;
    windowSpan = static_cast<float>(n) * step;
    windowEnd = windowStart + windowSpan;
    if (windowEnd > end) {
        windowEnd = end;
        windowSpan = end - windowStart;
    }
}
