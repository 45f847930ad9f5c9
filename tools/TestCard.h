// A synthetic test card for the demo and the tests: colour bars, ramps, fine detail and, around and inside
// it, transparent areas whose colour is black, so that a blur that let transparent pixels bleed in would
// show dark halos.
#ifndef QVK_TOOL_TEST_CARD_H
#define QVK_TOOL_TEST_CARD_H

#include "Image.h"

namespace qvk {

// An 8-bit RGB image with alpha.
Image MakeTestCard(int32_t width, int32_t height);

}  // namespace qvk

#endif
