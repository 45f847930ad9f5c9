/*
 * Picks the babl format in which an operation exchanges pixels with the engine, and describes a
 * block of that format by plain sizes and a data pointer.
 */
#include "EngineFormat.h"

const Babl* qvk_gegl_engine_format(const Babl* source) {
    if (source == NULL) return babl_format("R'G'B'A u8");
    const int alpha = babl_format_has_alpha(source);
    const int colourComponents = babl_format_get_n_components(source) - (alpha ? 1 : 0);
    /* A palette format can hold colour behind a single index component, so it goes to the engine
       as RGB despite its count. */
    const int gray = colourComponents <= 1 && !babl_format_is_palette(source);
    const int eightBits = babl_format_get_type(source, 0) == babl_type("u8");
    const char* name =
        gray ? (alpha ? (eightBits ? "Y'A u8" : "Y'A u16") : (eightBits ? "Y' u8" : "Y' u16"))
             : (alpha ? (eightBits ? "R'G'B'A u8" : "R'G'B'A u16") : (eightBits ? "R'G'B' u8" : "R'G'B' u16"));
    return babl_format_with_space(name, babl_format_get_space(source));
}

QvkGeglPixels qvk_gegl_pixels_of(const Babl* format, int width, int height, void* data) {
    QvkGeglPixels pixels;
    pixels.width = width;
    pixels.height = height;
    pixels.has_alpha = babl_format_has_alpha(format);
    pixels.colour_channels = babl_format_get_n_components(format) - (pixels.has_alpha ? 1 : 0);
    /* Engine formats hold u8 or u16 samples, so whatever is not u16 takes one byte. */
    pixels.sample_bytes = babl_format_get_type(format, 0) == babl_type("u16") ? 2 : 1;
    pixels.pixels = (uint8_t*)data;
    return pixels;
}
