// Memory of a host's own for the result of one engine call: the engine writes its result (and the result
// mask) straight into it, so the host copies nothing out of the store after the call.
#ifndef QVK_HOSTS_RESULT_PLACEMENT_H
#define QVK_HOSTS_RESULT_PLACEMENT_H

#include <cstdint>

#include "ImageStore.h"

namespace qvk {

// Where one engine call's result goes: `width` x `height` pixels of `model` into `pixels`, and the result
// mask into `mask` (data null: the call has no mask).
struct ResultRows {
    int32_t model = 0;
    int32_t width = 0;
    int32_t height = 0;
    PixelRows pixels;
    PixelRows mask;
};

// Lends each of the rows once: the pixels to the first image the engine creates that is not a working one and
// has the result's model and size, the mask's rows to the first such mask. The engine writes every pixel of its
// result, so the rows need no clearing.
class ResultPlacement {
public:
    explicit ResultPlacement(const ResultRows& rows = {}) : rows_(rows) {}

    // The rows for an image the engine is creating; none (data null) for any other image.
    PixelRows Take(int32_t modelIndex, int32_t width, int32_t height, bool temporary);

private:
    ResultRows rows_;
    bool pixelsGiven_ = false;
    bool maskGiven_ = false;
};

}  // namespace qvk

#endif
