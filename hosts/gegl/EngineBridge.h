/* The engine as the GEGL operations call it: plain C functions over interleaved pixel buffers, each one engine
 * call with its own client services, so regions may be processed on several threads at once. */
#ifndef QVK_GEGL_ENGINE_BRIDGE_H
#define QVK_GEGL_ENGINE_BRIDGE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A block of pixels as babl packs them: colour samples, then alpha when there is one, rows without padding. */
typedef struct {
    int32_t width;
    int32_t height;
    int32_t colour_channels; /* 1 (gray) or 3 (RGB) */
    int32_t sample_bytes;    /* 1 (u8) or 2 (u16, native byte order) */
    int32_t has_alpha;
    uint8_t* pixels;
} QvkGeglPixels;

/* Progress of a call, from 0 to 1. */
typedef void (*QvkGeglProgress)(void* data, double fraction);

/* The kernel size to ask the engine for: `kernel_size`, but 1 where the automatic size (0 or less) has outer
 * weights that vanish in single precision. A std-dev that small leaves every sample as it is, and one tap
 * gives exactly that, where the engine would refuse the automatic kernel (as GEGL's own blur passes its
 * input through at std-dev 0). */
int32_t qvk_gegl_kernel_size(float sigma, int32_t kernel_size);

/* The first and last tap offsets of the kernel the engine builds for `sigma` and `kernel_size` (0 or less:
 * the automatic size). Output pixel x reads input pixels x + first to x + last. */
void qvk_gegl_kernel_extent(float sigma, int32_t kernel_size, int32_t* first, int32_t* last);

/* Blurs `source` into `result`, whose pixel (0, 0) lies at (result_x, result_y) of `source`; `source` must
 * hold every pixel of the image within the kernel's reach of the result (pixels beyond it count as absent,
 * as outside the image). The alpha weights the blur as the engine's transparency mask; a 16-bit alpha is
 * blurred at 16 bits beside it, as the command-line tool does. Returns 1 on success; on failure 0, with
 * `result` untouched and the reason in `error`. */
int qvk_gegl_blur(const QvkGeglPixels* source, QvkGeglPixels* result, int32_t result_x, int32_t result_y, float sigma,
                  int32_t kernel_size, int edge_renormalise, QvkGeglProgress progress, void* progress_data, char* error,
                  size_t error_size);

/* Spot-filters the whole of `source` into `result` (same size and layout); the alpha is kept as it is.
 * Returns 1 on success; on failure 0, with `result` untouched and the reason in `error`. */
int qvk_gegl_spot(const QvkGeglPixels* source, QvkGeglPixels* result, int32_t centre_x, int32_t centre_y,
                  double spot_size, double sharpness, int apply_darkening, double darkening, QvkGeglProgress progress,
                  void* progress_data, char* error, size_t error_size);

#ifdef __cplusplus
}
#endif

#endif
