#include "host/QVKImage.h"

namespace {

constexpr const char* kRaisingFile = "QVKImage";

struct ColourModelEntry {
    int32_t channels;
    int32_t bitsPerChannel;
};

// Indexed by QVKColourModel.
constexpr ColourModelEntry kColourModels[qvk::kColourModelCount] = {
    {1, 1},   // QVKModelBitmap: no filter accepts it
    {1, 8},   // QVKModelGray8
    {1, 8},   // QVKModelMask
    {3, 8},   // QVKModelRgb8
    {3, 8},   // QVKModelLab8: the brightness pass scales only its first channel (lightness)
    {4, 8},   // QVKModelCmyk8
    {1, 16},  // QVKModelGray16
    {3, 16},  // QVKModelRgb16
    {4, 16},  // QVKModelCmyk16
};
static_assert(QVKModelCmyk16 + 1 == qvk::kColourModelCount, "one entry per colour model");

}  // namespace

void QVKColourModelInfoType::SetModelIndex(int32_t index) {
    if (index < 0 || index >= qvk::kColourModelCount) QVK_RAISE(qvk::kInvalidArgument);
    const ColourModelEntry& entry = kColourModels[index];
    channels = entry.channels;
    bitsPerChannel = entry.bitsPerChannel;
    if (bitsPerChannel < 1 || bitsPerChannel > 32 || channels < 1 || channels > 4) {
        QVK_RAISE(qvk::kInvalidDerivedValue);
    }
    modelIndex = index;
    bitsPerPixel = channels * bitsPerChannel;
    bytesPerPixel = (bitsPerPixel + 7) / 8;
}

QVKImageType::QVKImageType(CQVKClientServices* givenServices, QVKImageHandle hostHandle, bool ownsHostHandle)
    : QVKClientServicesAssert(givenServices),
      handle(hostHandle),
      ownsHandle(ownsHostHandle),
      data(nullptr),
      rowBytes(0),
      width(0),
      height(0),
      colourModel(givenServices) {
    if (handle == nullptr) QVK_RAISE(qvk::kInvalidArgument);

    int32_t hostModelIndex = qvk::kUnsetModelIndex;
    int32_t hostWidth = 0;
    int32_t hostHeight = 0;
    uint8_t* hostData = nullptr;
    int32_t hostRowBytes = 0;
    CQVKClientServices* host = services;
    const int32_t answer = qvk::GuardedHostCall(
        [&] { return host->GetImageInfo(handle, hostModelIndex, hostWidth, hostHeight, hostData, hostRowBytes); });
    // 1 is no "not provided" here: without the image's description nothing can be done.
    if (answer != 0) QVK_RAISE(answer);

    colourModel.SetModelIndex(hostModelIndex);
    width = hostWidth;
    height = hostHeight;
    data = hostData;
    rowBytes = hostRowBytes;
    if (width <= 0 || height <= 0) QVK_RAISE(qvk::kEmptyHostImage);
}

QVKImageType::QVKImageType(CQVKClientServices* givenServices, int32_t modelIndex, int32_t imageWidth,
                           int32_t imageHeight, bool temporary)
    : QVKClientServicesAssert(givenServices),
      handle(nullptr),
      ownsHandle(true),
      data(nullptr),
      rowBytes(0),
      width(imageWidth),
      height(imageHeight),
      colourModel(givenServices) {
    colourModel.SetModelIndex(modelIndex);  // an invalid model is reported before an invalid size
    if (width <= 0 || height <= 0) QVK_RAISE(qvk::kInvalidArgument);

    QVKImageHandle hostHandle = nullptr;
    uint8_t* hostData = nullptr;
    int32_t hostRowBytes = 0;
    CQVKClientServices* host = services;
    const int32_t answer = qvk::GuardedHostCall(
        [&] { return host->CreateImage(hostHandle, modelIndex, width, height, temporary, hostData, hostRowBytes); });
    // Outputs are taken only from an answer the engine accepts; a handle filled in before a refused answer
    // is the host's own business and is not released.
    if (answer == 0) {
        if (hostHandle == nullptr) QVK_RAISE(qvk::kUnusableHostImage);
    } else if (answer == 1) {
        if (hostData == nullptr) QVK_RAISE(qvk::kNoPixelMemory);
    } else {
        QVK_RAISE(answer);
    }
    handle = hostHandle;
    data = hostData;
    rowBytes = hostRowBytes;
}

QVKImageType::~QVKImageType() {
    if (handle != nullptr && ownsHandle) {
        CQVKClientServices* host = services;
        QVKImageHandle owned = handle;
        qvk::GuardedHostCall([&] { return host->ReleaseImage(owned); });  // the answer is ignored
    }
    handle = nullptr;
}
