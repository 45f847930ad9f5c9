/*
 * Derives pixel layout from the colour model and enforces the size limits on images. The Image
 * constructor ties both together: it checks the dimensions first, then sizes its buffers with
 * BytesPerPixel, so an oversized image throws FileError before its pixels are allocated.
 */
#include "Image.h"

namespace qvk {

int32_t Channels(int32_t model) {
    switch (model) {
        case kGray8:
        case kMask:
        case kGray16:
            return 1;
        case kRgb8:
        case kLab8:
        case kRgb16:
            return 3;
        case kCmyk8:
        case kCmyk16:
            return 4;
        default:
            return 0;
    }
}

// Depends on the numbering of the models: a new 8-bit model must come before kGray16, or its
// buffers would be sized for two bytes per sample.
int32_t BytesPerSample(int32_t model) {
    return model >= kGray16 ? 2 : 1;
}

// An unknown model gives 0, as it has no channels; 16-bit RGB gives 3 * 2 = 6.
int32_t BytesPerPixel(int32_t model) {
    return Channels(model) * BytesPerSample(model);
}

std::string ModelName(int32_t model) {
    const char* kind = "";
    switch (model) {
        case kGray8:
        case kGray16:
            kind = "gray";
            break;
        case kMask:
            kind = "transparency mask";
            break;
        case kRgb8:
        case kRgb16:
            kind = "RGB";
            break;
        case kLab8:
            kind = "CIE L*a*b*";
            break;
        case kCmyk8:
        case kCmyk16:
            kind = "CMYK";
            break;
        default:
            return "unknown";
    }
    return std::string(kind) + ", " + std::to_string(8 * BytesPerSample(model)) + " bits per sample";
}

void CheckImageSize(int64_t width, int64_t height, const std::string& what) {
    if (width < 1 || height < 1) {
        throw FileError(what + " has no pixels (" + std::to_string(width) + " x " + std::to_string(height) + ")");
    }
    // The sides are tested first, so the product is only formed from sides within kMaxDimension.
    if (width > kMaxDimension || height > kMaxDimension || width * height > kMaxPixels) {
        throw FileError(what + " is " + std::to_string(width) + " x " + std::to_string(height) +
                        " pixels, larger than qvk handles (at most " + std::to_string(kMaxDimension) +
                        " on a side and " + std::to_string(kMaxPixels) + " pixels)");
    }
}

void CheckImageSizeInMemory(int64_t width, int64_t height, const std::string& what) {
    // The general limit comes first, which also bounds the product below.
    CheckImageSize(width, height, what);
    if (width * height > kMaxPixelsInMemory) {
        throw FileError(what + " is " + std::to_string(width) + " x " + std::to_string(height) +
                        " pixels, more than qvk holds in memory whole (" + std::to_string(kMaxPixelsInMemory) +
                        " pixels); only a blur of the whole image, which streams, takes it");
    }
}

Image::Image(int32_t width_, int32_t height_, int32_t model_, bool withAlpha)
    : width(width_), height(height_), model(model_) {
    CheckImageSizeInMemory(width, height, "the image");
    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
    pixels.assign(count * BytesPerPixel(model), 0);
    // The mask takes one byte per pixel whatever the model. A 16-bit alpha is not allocated here;
    // RunBlur and RunSpot fill it in themselves.
    if (withAlpha) alpha.assign(count, 0);
}

}  // namespace qvk
