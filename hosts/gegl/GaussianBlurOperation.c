/* qvk:gaussian-blur: the engine's exact Gaussian blur as a GEGL area filter. Each region is one engine call
 * on the input region it reaches, and the engine's result for a pixel depends only on the pixels within the
 * kernel's reach, so any split of the output into regions and threads gives the bytes of one call. */
#ifdef GEGL_PROPERTIES
// clang-format off

property_double(std_dev, "Standard deviation", 1.5)
    description("Sigma of the Gaussian, in pixels")
    value_range(0.001, 800.0)
    ui_range(0.5, 100.0)
    ui_gamma(3.0)
    ui_digits(3)
    ui_meta("unit", "pixel-distance")

property_int(kernel_size, "Kernel size", 0)
    description("Taps of the kernel; 0 picks 2 ceil(2.5 std-dev) + 1")
    value_range(0, 4001)
    ui_range(0, 401)

property_boolean(edge_renormalise, "Renormalise at edges", TRUE)
    description("Divide by the weight of the taps inside the image, so edges keep their brightness")

// clang-format on
#else

#define GEGL_OP_AREA_FILTER
#define GEGL_OP_NAME qvk_gaussian_blur
#define GEGL_OP_C_SOURCE GaussianBlurOperation.c
#define GEGL_OP_BUNDLE
#include "EngineFormat.h"
#include "OperationSupport.h"
#include "gegl-op.h"  // must follow the definitions above

static void prepare(GeglOperation* operation) {
    GeglOperationAreaFilter* area = GEGL_OPERATION_AREA_FILTER(operation);
    GeglProperties* o = GEGL_PROPERTIES(operation);
    int32_t first, last;
    qvk_gegl_kernel_extent((float)o->std_dev, qvk_gegl_kernel_size((float)o->std_dev, o->kernel_size), &first, &last);
    /* Output pixel x reads the input from x + first to x + last. */
    area->left = -first;
    area->right = last;
    area->top = -first;
    area->bottom = last;
    const Babl* format = qvk_gegl_engine_format(gegl_operation_get_source_format(operation, "input"));
    gegl_operation_set_format(operation, "input", format);
    gegl_operation_set_format(operation, "output", format);
}

/* The output covers the input, as the blur of an image keeps its size. */
static GeglRectangle get_bounding_box(GeglOperation* operation) {
    const GeglRectangle* input = gegl_operation_source_get_bounding_box(operation, "input");
    GeglRectangle none = {0, 0, 0, 0};
    return input != NULL ? *input : none;
}

/* The input pixels that an output region reaches: the region grown by the kernel, within the image. */
static GeglRectangle reached_input(GeglOperation* operation, const GeglRectangle* roi) {
    GeglOperationAreaFilter* area = GEGL_OPERATION_AREA_FILTER(operation);
    GeglRectangle grown = {roi->x - area->left, roi->y - area->top, roi->width + area->left + area->right,
                           roi->height + area->top + area->bottom};
    GeglRectangle reached = {0, 0, 0, 0};
    const GeglRectangle* input = gegl_operation_source_get_bounding_box(operation, "input");
    if (input != NULL) gegl_rectangle_intersect(&reached, &grown, input);
    return reached;
}

static GeglRectangle get_required_for_output(GeglOperation* operation, const gchar* input_pad,
                                             const GeglRectangle* roi) {
    (void)input_pad;
    return reached_input(operation, roi);
}

static gboolean process(GeglOperation* operation, GeglBuffer* input, GeglBuffer* output, const GeglRectangle* result,
                        gint level) {
    (void)level;
    GeglProperties* o = GEGL_PROPERTIES(operation);
    if (result->width <= 0 || result->height <= 0) return TRUE;
    const GeglRectangle reached = reached_input(operation, result);
    const Babl* format = gegl_operation_get_format(operation, "output");
    /* Beyond the kernel's reach of the image there is nothing to spread: the region stays empty. */
    if (reached.width <= 0 || reached.height <= 0) {
        gegl_buffer_clear(output, result);
        return TRUE;
    }
    QvkGeglBlocks blocks;
    if (!qvk_gegl_blocks_new(&blocks, format, &reached, result)) {
        return qvk_gegl_fail(operation, output, result, "no memory for the region's pixels");
    }
    gegl_buffer_get(input, &reached, 1.0, format, blocks.source.pixels, GEGL_AUTO_ROWSTRIDE, GEGL_ABYSS_NONE);

    /* Progress only when the whole image is one call: parts on several threads would report at random. */
    const GeglRectangle whole = get_bounding_box(operation);
    const int reports = gegl_rectangle_equal(result, &whole);
    char error[512];
    const int blurred =
        qvk_gegl_blur(&blocks.source, &blocks.result, result->x - reached.x, result->y - reached.y, (float)o->std_dev,
                      qvk_gegl_kernel_size((float)o->std_dev, o->kernel_size), o->edge_renormalise,
                      reports ? qvk_gegl_report_progress : NULL, operation, error, sizeof error);
    if (blurred) gegl_buffer_set(output, result, 0, format, blocks.result.pixels, GEGL_AUTO_ROWSTRIDE);
    qvk_gegl_blocks_free(&blocks);
    return blurred ? TRUE : qvk_gegl_fail(operation, output, result, error);
}

static void gegl_op_class_init(GeglOpClass* klass) {
    GeglOperationClass* operation_class = GEGL_OPERATION_CLASS(klass);
    GeglOperationFilterClass* filter_class = GEGL_OPERATION_FILTER_CLASS(klass);

    operation_class->prepare = prepare;
    operation_class->get_bounding_box = get_bounding_box;
    operation_class->get_required_for_output = get_required_for_output;
    operation_class->threaded = TRUE;
    filter_class->process = process;

    gegl_operation_class_set_keys(
        operation_class, "name", "qvk:gaussian-blur", "title", "QVK Gaussian Blur", "categories", "blur", "description",
        "Exact sampled Gaussian blur by the QVK filters engine, in regions of any size on any number of threads "
        "with the bytes of one whole-image call. The alpha weights the blur (transparent pixels lend no colour) "
        "and is blurred with it; a 16-bit alpha keeps all 16 bits, and where it is too faint to weight the "
        "colour, the colour is blurred unweighted. Works on 8- and 16-bit gray and RGB; other data is converted "
        "to 16 bits and back (values outside 0 to 1 are clipped).",
        NULL);
}

#endif
