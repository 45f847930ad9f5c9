/* The pixel formats the operations hand to the engine. */
#ifndef QVK_GEGL_ENGINE_FORMAT_H
#define QVK_GEGL_ENGINE_FORMAT_H

#include <babl/babl.h>

#include "EngineBridge.h"

/* Perceptual gray or RGB, with alpha when the source has it, 8 bits for an 8-bit source and 16 for any other
 * (floating-point data is converted to 16 bits and back), in the source's colour space: the samples of the
 * usual u8 and u16 formats reach the engine unchanged. A missing source gets R'G'B'A u8. */
const Babl* qvk_gegl_engine_format(const Babl* source);

/* `pixels` for a block of width x height pixels of an engine format at `data`. */
QvkGeglPixels qvk_gegl_pixels_of(const Babl* format, int width, int height, void* data);

#endif
