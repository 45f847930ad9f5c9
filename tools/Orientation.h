// Turning an image as its orientation tag says it is shown, so the output needs no tag (orientation 1) and
// looks the same in every viewer, including those that ignore the tag.
#ifndef QVK_TOOL_ORIENTATION_H
#define QVK_TOOL_ORIENTATION_H

#include "Image.h"
#include "Metadata.h"

namespace qvk {

// Turns the pixels and alphas of `image` from stored orientation `orientation` (1 to 8) to as shown; the
// resolution's x and y are swapped with the sides. Up to `threads` threads share the copy.
void TurnAsShown(Image& image, int orientation, std::optional<Resolution>& resolution, int threads = 1);

}  // namespace qvk

#endif
