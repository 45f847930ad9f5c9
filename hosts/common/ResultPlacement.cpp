/*
 * Compares size first, then model; when neither set of rows fits or it was already lent, the empty
 * answer makes ImageStore::Create allocate zeroed memory instead.
 */
#include "ResultPlacement.h"

namespace qvk {

PixelRows ResultPlacement::Take(int32_t modelIndex, int32_t width, int32_t height, bool temporary) {
    if (temporary || width != rows_.width || height != rows_.height) return {};
    if (modelIndex == rows_.model && rows_.pixels.data != nullptr && !pixelsGiven_) {
        pixelsGiven_ = true;
        return rows_.pixels;
    }
    if (modelIndex == QVKModelMask && rows_.mask.data != nullptr && !maskGiven_) {
        maskGiven_ = true;
        return rows_.mask;
    }
    return {};
}

}  // namespace qvk
