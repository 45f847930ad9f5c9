/*
 * Surrounds an engine call with what the operations need: a pair of pixel blocks, progress passed
 * on to GEGL, and a failure turned into a warning and a cleared region. Blocks from
 * qvk_gegl_blocks_new belong to the caller until qvk_gegl_blocks_free; when the allocation fails,
 * `blocks` is not written.
 */
#include "OperationSupport.h"

#include <stdint.h>

/* Bytes for a block, or 0 when its rows would not fit the engine's 32-bit strides. */
static gsize block_bytes(const Babl* format, const GeglRectangle* rect) {
    const guint64 pixel_bytes = (guint64)babl_format_get_bytes_per_pixel(format);
    /* At 8 bytes per pixel a row of 268435455 pixels, 2147483640 bytes, still fits; one more pixel
       does not. */
    if (rect->width <= 0 || rect->height <= 0 || (guint64)rect->width * pixel_bytes > INT32_MAX) return 0;
    /* A row below 2^31 bytes times a height below 2^31 stays under 2^62, so this product cannot
       wrap. */
    const guint64 bytes = (guint64)rect->width * (guint64)rect->height * pixel_bytes;
    return bytes <= G_MAXSIZE ? (gsize)bytes : 0;
}

gboolean qvk_gegl_blocks_new(QvkGeglBlocks* blocks, const Babl* format, const GeglRectangle* source,
                             const GeglRectangle* result) {
    const gsize source_bytes = block_bytes(format, source);
    const gsize result_bytes = block_bytes(format, result);
    void* source_pixels = source_bytes ? g_try_malloc(source_bytes) : NULL;
    void* result_pixels = result_bytes ? g_try_malloc0(result_bytes) : NULL;
    if (source_pixels == NULL || result_pixels == NULL) {
        /* g_free accepts null, so this covers one allocation failing without the other. */
        g_free(source_pixels);
        g_free(result_pixels);
        return FALSE;
    }
    blocks->source = qvk_gegl_pixels_of(format, source->width, source->height, source_pixels);
    blocks->result = qvk_gegl_pixels_of(format, result->width, result->height, result_pixels);
    return TRUE;
}

void qvk_gegl_blocks_free(QvkGeglBlocks* blocks) {
    g_free(blocks->source.pixels);
    g_free(blocks->result.pixels);
    blocks->source.pixels = NULL;
    blocks->result.pixels = NULL;
}

void qvk_gegl_report_progress(void* operation, double fraction) {
    gegl_operation_progress((GeglOperation*)operation, fraction, "");
}

gboolean qvk_gegl_fail(GeglOperation* operation, GeglBuffer* output, const GeglRectangle* region, const char* why) {
    const char* name = gegl_operation_get_name(operation);
    g_warning("%s: %s; the %d x %d region at (%d, %d) is left empty", name ? name : "qvk", why, region->width,
              region->height, region->x, region->y);
    gegl_buffer_clear(output, region);
    return FALSE;
}
