/*
 * Copies samples between an interleaved image and separate colour and alpha arrays, in either
 * direction. Both entry points first pass the three arrays through one layout check, then pick the
 * sample type by item size and the channel count by template argument, so the inner loops run with
 * constants. The loops trust that check completely and test nothing themselves.
 */
#include "Channels.h"

#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace py = pybind11;

namespace qvkpy {
namespace {

// The byte strides of an image, colour and alpha triple, checked against each other: any strides for the
// image, packed rows for the others.
struct Shapes {
    py::ssize_t height, width, channels, itemSize;
    py::ssize_t rowStride, pixelStride, sampleStride;  // of the image
};

Shapes Check(const py::array& image, const py::array& colour, const py::array& alpha, bool writesImage) {
    // The ranks are tested first because the shape and stride reads below go up to the third axis.
    if (image.ndim() != 3 || colour.ndim() != 3 || alpha.ndim() != 2)
        throw std::invalid_argument("internal layout error: channel arrays of the wrong rank");
    const Shapes s{image.shape(0),   image.shape(1),   image.shape(2),  image.itemsize(),
                   image.strides(0), image.strides(1), image.strides(2)};
    // Python hands over unsigned samples in the machine's byte order only, so their size says their type.
    const bool sameType = colour.itemsize() == image.itemsize() && alpha.itemsize() == image.itemsize();
    const bool shaped = colour.shape(0) == s.height && colour.shape(1) == s.width &&
                        colour.shape(2) == s.channels - 1 && alpha.shape(0) == s.height && alpha.shape(1) == s.width;
    // Colour and alpha must be contiguous because the loops index them by width alone. The image
    // needs it only as the output: Join ignores its strides, while Split follows them.
    const bool packed = (colour.flags() & py::array::c_style) && (alpha.flags() & py::array::c_style) &&
                        (!writesImage || (image.flags() & py::array::c_style));
    const bool writable = writesImage ? image.writeable() : colour.writeable() && alpha.writeable();
    if (!sameType || !shaped || !packed || !writable || (s.channels != 2 && s.channels != 4) ||
        (s.itemSize != 1 && s.itemSize != 2))
        throw std::invalid_argument("internal layout error: channel arrays do not match");
    return s;
}

// Walks the image by its byte strides, which are signed, so flipped views work too. memcpy moves
// each sample because arbitrary strides need not keep 16-bit samples aligned. With 4 channels,
// pixel x = 1 fills colourRow[3] to [5] and alphaRow[1].
template <class Sample, int kChannels>
void Split(const Shapes& s, const uint8_t* image, Sample* colour, Sample* alpha) {
    for (py::ssize_t y = 0; y < s.height; ++y) {
        const uint8_t* row = image + y * s.rowStride;
        Sample* colourRow = colour + y * s.width * (kChannels - 1);
        Sample* alphaRow = alpha + y * s.width;
        for (py::ssize_t x = 0; x < s.width; ++x) {
            const uint8_t* pixel = row + x * s.pixelStride;
            for (int c = 0; c < kChannels - 1; ++c)
                std::memcpy(colourRow + x * (kChannels - 1) + c, pixel + c * s.sampleStride, sizeof(Sample));
            std::memcpy(alphaRow + x, pixel + (kChannels - 1) * s.sampleStride, sizeof(Sample));
        }
    }
}

// Everything is packed here, so one running pixel index replaces rows and columns. With 4
// channels, pixel 2 takes colour[6] to [8] into image[8] to [10] and alpha[2] into image[11].
template <class Sample, int kChannels>
void Join(const Shapes& s, const Sample* colour, const Sample* alpha, Sample* image) {
    const py::ssize_t pixels = s.height * s.width;
    for (py::ssize_t i = 0; i < pixels; ++i) {
        for (int c = 0; c < kChannels - 1; ++c)
            image[i * kChannels + c] = colour[i * (kChannels - 1) + c];
        image[i * kChannels + kChannels - 1] = alpha[i];
    }
}

template <class Sample>
void SplitAs(const Shapes& s, const py::array& image, py::array& colour, py::array& alpha) {
    const auto* in = static_cast<const uint8_t*>(image.data());
    auto* c = static_cast<Sample*>(colour.mutable_data());
    auto* a = static_cast<Sample*>(alpha.mutable_data());
    // The data pointers are taken before the interpreter lock is released; from here on only raw
    // memory and plain numbers are used, no Python objects.
    py::gil_scoped_release release;
    s.channels == 2 ? Split<Sample, 2>(s, in, c, a) : Split<Sample, 4>(s, in, c, a);
}

template <class Sample>
void JoinAs(const Shapes& s, const py::array& colour, const py::array& alpha, py::array& image) {
    const auto* c = static_cast<const Sample*>(colour.data());
    const auto* a = static_cast<const Sample*>(alpha.data());
    auto* out = static_cast<Sample*>(image.mutable_data());
    py::gil_scoped_release release;
    s.channels == 2 ? Join<Sample, 2>(s, c, a, out) : Join<Sample, 4>(s, c, a, out);
}

}  // namespace

void SplitLastChannel(py::array image, py::array colour, py::array alpha) {
    const Shapes s = Check(image, colour, alpha, false);
    s.itemSize == 1 ? SplitAs<uint8_t>(s, image, colour, alpha) : SplitAs<uint16_t>(s, image, colour, alpha);
}

void JoinLastChannel(py::array colour, py::array alpha, py::array image) {
    const Shapes s = Check(image, colour, alpha, true);
    s.itemSize == 1 ? JoinAs<uint8_t>(s, colour, alpha, image) : JoinAs<uint16_t>(s, colour, alpha, image);
}

}  // namespace qvkpy
