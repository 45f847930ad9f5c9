// Colour models and the engine's view of one host image.
#ifndef QVK_IMAGE_H
#define QVK_IMAGE_H

#include <cstdint>

#include "host/QVKClientServices.h"

namespace qvk {
constexpr int32_t kColourModelCount = 9;
constexpr int32_t kUnsetModelIndex = 9;
}  // namespace qvk

class QVKColourModelInfoType : public QVKClientServicesAssert {
public:
    explicit QVKColourModelInfoType(CQVKClientServices* givenServices) : QVKClientServicesAssert(givenServices) {}

    // Fills the descriptor from the table of nine models; raises kInvalidArgument for an index outside 0..8.
    void SetModelIndex(int32_t index);

    int32_t modelIndex = qvk::kUnsetModelIndex;
    int32_t bitsPerChannel = 0;
    int32_t channels = 0;
    int32_t bitsPerPixel = 0;
    int32_t bytesPerPixel = 0;
};

class QVKImageType : public QVKClientServicesAssert {
public:
    // Wraps an existing host image (GetImageInfo). `ownsHandle` says whether destruction releases it.
    QVKImageType(CQVKClientServices* givenServices, QVKImageHandle hostHandle, bool ownsHostHandle);
    // Has the host create an image; `temporary` is passed to CreateImage unchanged.
    QVKImageType(CQVKClientServices* givenServices, int32_t modelIndex, int32_t imageWidth, int32_t imageHeight,
                 bool temporary);
    ~QVKImageType() override;

    // Start of pixel row `y`; the offset is 64-bit so that large strides never wrap.
    uint8_t* Row(int32_t y) const { return data + int64_t{rowBytes} * y; }
    // Bytes of a row that belong to pixels: the only bytes of a row the engine touches.
    int64_t RowLength() const { return int64_t{colourModel.bytesPerPixel} * width; }

    QVKImageHandle handle;
    bool ownsHandle;
    uint8_t* data;
    int32_t rowBytes;
    int32_t width;
    int32_t height;
    QVKColourModelInfoType colourModel;
};

#endif
