// Splitting an image's last channel (its alpha) off the colour and joining the two again, in one pass over
// the pixels with the interpreter lock released. NumPy's own strided copies of three samples out of every
// four run several times slower than the engine's whole blur of the same image on all cores.
#ifndef QVKPY_CHANNELS_H
#define QVKPY_CHANNELS_H

#include <pybind11/numpy.h>

namespace qvkpy {

// `image` (height x width x channels, 2 or 4 channels, 1- or 2-byte samples, any strides) into the packed
// arrays `colour` (height x width x channels - 1) and `alpha` (height x width), both of its dtype.
void SplitLastChannel(pybind11::array image, pybind11::array colour, pybind11::array alpha);

// The inverse: packed `colour` and `alpha` into the packed `image`.
void JoinLastChannel(pybind11::array colour, pybind11::array alpha, pybind11::array image);

}  // namespace qvkpy

#endif
