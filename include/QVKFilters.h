// QVK filters: the public interface of libqvkfilters.
//
// A host loads the library, derives its client-services class from CQVKClientServices (keeping this layout
// and this order of operations), and passes its object to the filter calls. Everything the engine needs from
// the host goes through that object; nothing else crosses the boundary. docs/hosting.md is the host
// developer's guide: every operation, ownership, progress, threads and a walk through an example host.
//
// Promise to hosts: for any parameters and any behaviour of the client services (any answer, a throw, any
// tile size, masks with any bounds and ownership), an export returns true with exactly one result image
// handed over, or false with none. No exception escapes and nothing undefined happens; every image the engine
// created is released exactly once or handed over; a mask handed over with ownsMask is released exactly
// once, unless the host cannot describe it (its GetImageInfo fails, or gives a size below 1 or no known
// colour model: the handle then stays the host's), any other mask never; the source image and its mask are
// never written, the source never released, and no byte outside width x bytesPerPixel of a pixel row is
// touched. What the engine takes on trust is the host's description of its own memory: a pixel pointer and
// rowBytes it gives must address `height` rows of that many pixels.
// Calls may run at the same time on different threads, each with services that its thread may use.
#ifndef QVK_FILTERS_H
#define QVK_FILTERS_H

#include <stdint.h>

#if defined(_WIN32)
#define QVK_EXPORT __declspec(dllexport)
#else
#define QVK_EXPORT __attribute__((visibility("default")))
#endif

typedef void* QVKImageHandle;

// The nine colour models, by the index that GetImageInfo reports and CreateImage receives. Samples of a pixel
// are interleaved in channel order; a 16-bit sample is one word in the machine's byte order. The filters take
// the models of 8 and 16 bits per channel.
enum QVKColourModel : int32_t {
    QVKModelBitmap = 0,  // 1 channel of 1 bit: no filter and no direct pixel copy takes it
    QVKModelGray8 = 1,   // 1 channel of 8 bits
    QVKModelMask = 2,    // 1 channel of 8 bits, the transparency mask: masks from the host must have it
    QVKModelRgb8 = 3,    // 3 channels of 8 bits
    QVKModelLab8 = 4,    // 3 channels of 8 bits, lightness first: the spot filter's brightness scales only it
    QVKModelCmyk8 = 5,   // 4 channels of 8 bits, ink: the spot filter's brightness works on the complements
    QVKModelGray16 = 6,  // 1 channel of 16 bits
    QVKModelRgb16 = 7,   // 3 channels of 16 bits
    QVKModelCmyk16 = 8,  // 4 channels of 16 bits, ink
};

// Inclusive on all four sides; empty when right < left or bottom < top.
struct QVKRect {
    int32_t left, right, top, bottom;
};

// The host's callbacks. A plain instance provides nothing: every operation answers 1 ("not provided").
// Answers: 0 done, 1 not provided, anything else an error code that ends the filter call with false.
class CQVKClientServices {
public:
    CQVKClientServices()
        : reserved1(256), reserved2(256), reserved3(16), reserved4(16), reserved5(1024), reserved6(1024),
          tileWidth(256), tileHeight(256) {}

    virtual CQVKClientServices& CopyTileSize(const CQVKClientServices& other) {
        tileWidth = other.tileWidth;
        tileHeight = other.tileHeight;
        return *this;
    }
    virtual int32_t GetImageInfo(QVKImageHandle /*image*/, int32_t& /*modelIndex*/, int32_t& /*width*/,
                                 int32_t& /*height*/, uint8_t*& /*data*/, int32_t& /*rowBytes*/) {
        return 1;
    }
    virtual int32_t CreateImage(QVKImageHandle& /*image*/, int32_t /*modelIndex*/, int32_t /*width*/,
                                int32_t /*height*/, bool /*temporary*/, uint8_t*& /*data*/,
                                int32_t& /*rowBytes*/) {
        return 1;
    }
    virtual int32_t ReleaseImage(QVKImageHandle /*image*/) { return 1; }
    virtual int32_t GetImageMask(QVKImageHandle /*image*/, QVKImageHandle& /*maskHandle*/,
                                 QVKRect& /*maskBounds*/, bool& /*ownsMask*/) {
        return 1;
    }
    virtual int32_t AttachImageMask(QVKImageHandle /*image*/, QVKImageHandle /*mask*/,
                                    const QVKRect& /*maskBounds*/, bool& /*releaseMask*/) {
        return 1;
    }
    virtual int32_t CopyImageRegion(QVKImageHandle /*destination*/, int32_t /*destinationX*/,
                                    int32_t /*destinationY*/, QVKImageHandle /*source*/, int32_t /*sourceX*/,
                                    int32_t /*sourceY*/, int32_t /*width*/, int32_t /*height*/) {
        return 1;
    }
    virtual int32_t Reserved7() { return 1; }
    virtual int32_t Reserved8() { return 1; }
    virtual int32_t Reserved9() { return 1; }
    virtual int32_t BeginProgress(bool& active, int32_t& /*fullScale*/) {
        active = false;
        return 1;
    }
    virtual int32_t UpdateProgress(int32_t /*position*/) { return 1; }

    int32_t reserved1, reserved2, reserved3, reserved4, reserved5, reserved6;
    int32_t tileWidth, tileHeight;  // tile size of the blur, in pixels; below 1 makes every blur fail
};

// Blurs `rect` of the source with a sampled Gaussian. `kernelSize` <= 0 picks 2 * ceil(2.5 sigma) + 1 taps.
// `resultRect` is a limit on input (empty: none) and the area the result covers on output, in source
// coordinates. With a transparency mask the blur is mask-weighted and the blurred mask is attached to the result.
// A result image that the host creates without a handle (CreateImage answering 1 with pixels) receives the
// blur, and the call returns true with a null `resultImage`; a result mask needs a handle to be attached.
// The kernel's weights (one float per tap) are the call's only heap memory, built before the host is asked
// anything.
QVK_EXPORT bool QVKGaussianBlur(CQVKClientServices* services, QVKImageHandle sourceImage, const QVKRect& rect,
                                QVKImageHandle& resultImage, QVKRect& resultRect, float sigma, int32_t kernelSize,
                                bool noEdgeRenormalise);

// Radial spot effect about (centreX, centreY): 25 rings, optional per-ring brightness, then up to 50 passes
// of a 3x3 weighted average, more passes farther out. spotSize 20..500, sharpness 1..64, darkening -100..100
// (examined only when applyDarkening is set); a value that is not a number is out of range. A result image
// that the host creates without a handle (CreateImage answering 1 with pixels) receives the output, and the
// call returns true with a null `resultImage`. `resultImage` is left unchanged on failure.
QVK_EXPORT bool QVKSpotFilter(CQVKClientServices* services, QVKImageHandle sourceImage, QVKImageHandle& resultImage,
                              int32_t centreX, int32_t centreY, double spotSize, double sharpness,
                              bool applyDarkening, double darkening);

// Installs the process-wide default services used by calls that pass none; null restores the built-in one.
// The object is not copied or owned and must outlive its use as the default.
QVK_EXPORT void QVKInitializeDefaultClientServices(CQVKClientServices* services);

#endif
