/* qvk:spot: the engine's spot filter as a GEGL filter. Its rings are laid out over the whole image, so the
 * operation asks for the whole input and computes it in one engine call. */
#ifdef GEGL_PROPERTIES
// clang-format off

property_double(spot_size, "Spot size", 100.0)
    description("Larger spots start the blur farther out, with stronger passes")
    value_range(20.0, 500.0)

property_double(sharpness, "Sharpness", 10.0)
    description("Larger values give fewer passes and heavier centre weights: less blur")
    value_range(1.0, 64.0)

property_double(centre_x, "Centre X", 0.5)
    description("Horizontal position of the spot's centre, relative to the image's width")
    value_range(-10.0, 10.0)
    ui_range(0.0, 1.0)
    ui_meta("unit", "relative-coordinate")
    ui_meta("axis", "x")

property_double(centre_y, "Centre Y", 0.5)
    description("Vertical position of the spot's centre, relative to the image's height")
    value_range(-10.0, 10.0)
    ui_range(0.0, 1.0)
    ui_meta("unit", "relative-coordinate")
    ui_meta("axis", "y")

property_boolean(apply_darkening, "Apply darkening", FALSE)
    description("Scale the brightness of the outer rings")

property_double(darkening, "Darkening", 40.0)
    description("Positive values darken the outer rings, negative values lighten them")
    value_range(-100.0, 100.0)
    ui_meta("sensitive", "apply-darkening")

// clang-format on
#else

#define GEGL_OP_FILTER
#define GEGL_OP_NAME qvk_spot
#define GEGL_OP_C_SOURCE SpotOperation.c
#define GEGL_OP_BUNDLE
#include <math.h>

#include "EngineFormat.h"
#include "OperationSupport.h"
#include "gegl-op.h"  // must follow the definitions above

static void prepare(GeglOperation* operation) {
    const Babl* format = qvk_gegl_engine_format(gegl_operation_get_source_format(operation, "input"));
    gegl_operation_set_format(operation, "input", format);
    gegl_operation_set_format(operation, "output", format);
}

static GeglRectangle whole_input(GeglOperation* operation) {
    const GeglRectangle* input = gegl_operation_source_get_bounding_box(operation, "input");
    GeglRectangle none = {0, 0, 0, 0};
    return input != NULL ? *input : none;
}

/* An infinite input (gegl:color, gegl:checkerboard) has no centre and no rings: nothing of it is asked
 * for, the region asked of the operation is all it computes, and process leaves that empty with a warning. */
static GeglRectangle get_required_for_output(GeglOperation* operation, const gchar* input_pad,
                                             const GeglRectangle* roi) {
    (void)input_pad;
    (void)roi;
    const GeglRectangle whole = whole_input(operation);
    const GeglRectangle none = {0, 0, 0, 0};
    return gegl_rectangle_is_infinite_plane(&whole) ? none : whole;
}

static GeglRectangle get_cached_region(GeglOperation* operation, const GeglRectangle* roi) {
    const GeglRectangle whole = whole_input(operation);
    return gegl_rectangle_is_infinite_plane(&whole) ? *roi : whole;
}

/* A relative position in whole pixels of `extent`: floor, so the default 0.5 is extent / 2 as the
 * command-line tool's default centre; kept within 32 bits, where every value is a valid centre. */
static int32_t pixel_position(double relative, int extent) {
    const double position = floor(relative * extent);
    return position < INT32_MIN ? INT32_MIN : position > INT32_MAX ? INT32_MAX : (int32_t)position;
}

static gboolean process(GeglOperation* operation, GeglBuffer* input, GeglBuffer* output, const GeglRectangle* result,
                        gint level) {
    (void)level;
    GeglProperties* o = GEGL_PROPERTIES(operation);
    const GeglRectangle whole = whole_input(operation);
    if (result->width <= 0 || result->height <= 0) return TRUE;
    if (gegl_rectangle_is_infinite_plane(&whole)) {
        return qvk_gegl_fail(operation, output, result, "the spot filter needs an input of finite size");
    }
    const Babl* format = gegl_operation_get_format(operation, "output");
    QvkGeglBlocks blocks;
    if (!qvk_gegl_blocks_new(&blocks, format, &whole, &whole)) {
        return qvk_gegl_fail(operation, output, result, "no memory for the image's pixels");
    }
    gegl_buffer_get(input, &whole, 1.0, format, blocks.source.pixels, GEGL_AUTO_ROWSTRIDE, GEGL_ABYSS_NONE);

    char error[512];
    gegl_operation_progress(operation, 0.0, "");
    const int filtered =
        qvk_gegl_spot(&blocks.source, &blocks.result, pixel_position(o->centre_x, whole.width),
                      pixel_position(o->centre_y, whole.height), o->spot_size, o->sharpness, o->apply_darkening,
                      o->darkening, qvk_gegl_report_progress, operation, error, sizeof error);
    if (filtered) gegl_buffer_set(output, &whole, 0, format, blocks.result.pixels, GEGL_AUTO_ROWSTRIDE);
    qvk_gegl_blocks_free(&blocks);
    if (!filtered) return qvk_gegl_fail(operation, output, result, error);
    gegl_operation_progress(operation, 1.0, "");
    return TRUE;
}

static void gegl_op_class_init(GeglOpClass* klass) {
    GeglOperationClass* operation_class = GEGL_OPERATION_CLASS(klass);
    GeglOperationFilterClass* filter_class = GEGL_OPERATION_FILTER_CLASS(klass);

    operation_class->prepare = prepare;
    operation_class->get_required_for_output = get_required_for_output;
    operation_class->get_cached_region = get_cached_region;
    /* One engine call on the whole image: GEGL must not split it over threads. */
    operation_class->threaded = FALSE;
    filter_class->process = process;

    gegl_operation_class_set_keys(
        operation_class, "name", "qvk:spot", "title", "QVK Spot", "categories", "blur:light", "description",
        "Radial spot effect by the QVK filters engine: 25 rings about a centre, optionally darkened or lightened "
        "outwards, then up to 50 passes of a 3x3 average, more passes farther out, so the centre stays sharp. "
        "Works on the whole image at once; the alpha is kept as it is. Takes 8- and 16-bit gray and RGB; other "
        "data is converted to 16 bits and back (values outside 0 to 1 are clipped).",
        NULL);
}

#endif
