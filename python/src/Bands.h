// Running one filter call as several engine calls on threads of their own, while the calling thread keeps
// answering the interpreter (Ctrl-C, progress callbacks).
#ifndef QVK_PYTHON_BANDS_H
#define QVK_PYTHON_BANDS_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "BlurKernelReach.h"
#include "QVKFilters.h"

namespace qvkpy {

using qvk::KernelExtent;
using qvk::KernelExtentOf;  // throws std::invalid_argument for a kernel the engine refuses by its size
using qvk::KernelWeightsVanish;

// Bands of whole rows of `target`: at most `threads`, one per row at most, and no more than the tile memory
// of that many engine calls at once allows. Every band's call gets the same source rect, so each output
// pixel is computed from the same source pixels as in a single call and the split changes no byte.
std::vector<QVKRect> SplitIntoBands(const QVKRect& target, int32_t threads, const KernelExtent& extent,
                                    int32_t tileWidth, int32_t tileHeight, int32_t bytesPerPixel, bool masked);

// Runs task(0) .. task(count - 1) on threads of their own. Meanwhile the calling thread calls poll() about
// every `pollMilliseconds`; once poll() answers false, `cancelled` is set and poll() is not called again.
// Returns when every task has finished.
void RunOnThreads(size_t count, const std::function<void(size_t)>& task, const std::function<bool()>& poll,
                  std::atomic<bool>& cancelled, int pollMilliseconds);

}  // namespace qvkpy

#endif
