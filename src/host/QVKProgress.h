// Progress meter segments: one host meter shared among phases, tiles and passes.
#ifndef QVK_PROGRESS_H
#define QVK_PROGRESS_H

#include <cstdint>

#include "host/QVKClientServices.h"

// Positions are absolute places on the whole meter (0.0 to 1.0), in single precision. A root segment divides
// the meter into equal steps and asks the host whether it wants reports; a sub-segment divides its parent's
// current window. The host hears a position only when its integer value grows.
class QVKProgressMeterSegment : public QVKClientServicesAssert {
public:
    // Root over the whole meter. Calls BeginProgress (and reports 0) when `steps` is at least 1.
    QVKProgressMeterSegment(CQVKClientServices* givenServices, int32_t steps);
    // Over the parent's current window, from its position to its window end. Never calls the host.
    QVKProgressMeterSegment(const QVKProgressMeterSegment& parent, int32_t steps, int32_t windowSteps);

    void Step();
    void NextWindow(int32_t n);

    bool active = false;
    int32_t lastReported = 0;
    int32_t fullScale = 0;
    float position = 0.0f;
    float step = 0.0f;
    float end = 0.0f;
    float windowStart = 0.0f;
    float windowEnd = 0.0f;
    float windowSpan = 0.0f;
};

#endif
