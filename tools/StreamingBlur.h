// The blur in bounded memory: the source has no pixel pointer, so the engine reads each tile's apron through
// CopyImageRegion and the host decodes rows from the file as they are first asked for; the result is
// created without one, so the engine writes each finished tile through CopyImageRegion and the host hands
// every completed row to the encoder at once. Rows no tile can need again are dropped, so memory depends on
// the width, the kernel's reach and the tile size, not on the height.
//
// The engine calls are bands of columns, one per thread, over the same rows: they read the same source
// rows at about the same time, and every band's call sees the whole image as its work rectangle, so the
// bytes are those of a single call.
#ifndef QVK_TOOL_STREAMING_BLUR_H
#define QVK_TOOL_STREAMING_BLUR_H

#include <functional>

#include "EngineLibrary.h"
#include "Filters.h"
#include "RowReader.h"
#include "Rows.h"

namespace qvk {

// Blurs the page `reader` delivers (without --region; an 8-bit alpha or none) and gives its rows to
// `write`, which runs on this thread while the engine runs on others. Throws FilterError, FileError (the
// file failed while being read) or what `write` throws.
void StreamBlur(const EngineLibrary& engine, RowReader& reader, const BlurParameters& parameters,
                const RunSettings& settings, const std::function<void(Rows&)>& write);

}  // namespace qvk

#endif
