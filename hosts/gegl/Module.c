/* The GEGL module: both operations in one file that GEGL loads from its plug-in folders. */
#include <gegl-plugin.h>

void gegl_op_qvk_gaussian_blur_register_type(GTypeModule* module);
void gegl_op_qvk_spot_register_type(GTypeModule* module);

static const GeglModuleInfo module_info = {GEGL_MODULE_ABI_VERSION};

G_MODULE_EXPORT const GeglModuleInfo* gegl_module_query(GTypeModule* module) {
    (void)module;
    return &module_info;
}

G_MODULE_EXPORT gboolean gegl_module_register(GTypeModule* module) {
    gegl_op_qvk_gaussian_blur_register_type(module);
    gegl_op_qvk_spot_register_type(module);
    return TRUE;
}
