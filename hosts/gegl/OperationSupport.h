/* What both operations need around an engine call: pixel blocks, progress and failure reports. */
#ifndef QVK_GEGL_OPERATION_SUPPORT_H
#define QVK_GEGL_OPERATION_SUPPORT_H

#include <gegl-plugin.h>

#include "EngineFormat.h"

/* The input block an engine call reads and the output block it writes, both in one engine format. */
typedef struct {
    QvkGeglPixels source;
    QvkGeglPixels result;
} QvkGeglBlocks;

/* FALSE when the memory cannot be had or a block is larger than the engine takes; nothing is left to free. */
gboolean qvk_gegl_blocks_new(QvkGeglBlocks* blocks, const Babl* format, const GeglRectangle* source,
                             const GeglRectangle* result);
void qvk_gegl_blocks_free(QvkGeglBlocks* blocks);

/* Forwards an engine progress report (0 to 1) to the operation's progress signal. */
void qvk_gegl_report_progress(void* operation, double fraction);

/* Reports a failed region as a warning naming the operation and leaves that region of `output` empty
 * (transparent black) rather than half-written. Returns FALSE, the process function's answer. */
gboolean qvk_gegl_fail(GeglOperation* operation, GeglBuffer* output, const GeglRectangle* region, const char* why);

#endif
