// A minimal host of the QVK filters: one 8-bit gray image in a plain buffer, blurred through the engine.
//
// The host loads the library at run time and finds the export by its decorated name, as a plugin host
// does, and implements only the three client services a blur of an image without a mask needs:
// GetImageInfo, CreateImage and ReleaseImage. Every other operation keeps its built-in answer 1 ("not
// provided"): no mask, the engine copies pixel regions itself, no progress.
//
// Build: see examples/CMakeLists.txt. Run: minimal_host [path/to/libqvkfilters.so.1]
#include <dlfcn.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "QVKFilters.h"

namespace {

// A host image: colour model (a QVKColourModel), size, and tightly packed rows.
struct Buffer {
    int32_t model, width, height;
    std::vector<uint8_t> pixels;
};

class PlainHost : public CQVKClientServices {
public:
    // Handles are pointers to Buffers: the caller's source, or one this host created for the engine.
    int32_t GetImageInfo(QVKImageHandle image, int32_t& modelIndex, int32_t& width, int32_t& height, uint8_t*& data,
                         int32_t& rowBytes) override {
        Buffer* buffer = static_cast<Buffer*>(image);
        modelIndex = buffer->model;
        width = buffer->width;
        height = buffer->height;
        data = buffer->pixels.data();
        rowBytes = buffer->width * BytesPerPixel(buffer->model);
        return 0;
    }
    int32_t CreateImage(QVKImageHandle& image, int32_t modelIndex, int32_t width, int32_t height, bool /*temporary*/,
                        uint8_t*& data, int32_t& rowBytes) override {
        const int32_t pixelBytes = BytesPerPixel(modelIndex);
        if (pixelBytes == 0) return 2;  // a model this host does not keep: an error answer
        auto buffer = std::make_unique<Buffer>(Buffer{modelIndex, width, height, {}});
        buffer->pixels.assign(static_cast<size_t>(width) * pixelBytes * height, 0);
        image = buffer.get();
        data = buffer->pixels.data();
        rowBytes = width * pixelBytes;
        created_.push_back(std::move(buffer));
        return 0;
    }
    int32_t ReleaseImage(QVKImageHandle image) override {
        for (auto& buffer : created_) {
            if (buffer.get() == image) buffer.reset();
        }
        return 0;
    }

private:
    // Bytes per pixel of the models this host keeps, gray and mask: one byte each.
    static int32_t BytesPerPixel(int32_t model) { return model == QVKModelGray8 || model == QVKModelMask ? 1 : 0; }

    std::vector<std::unique_ptr<Buffer>> created_;  // what the engine has not released is freed with the host
};

using GaussianBlurFunction = bool (*)(CQVKClientServices*, QVKImageHandle, const QVKRect&, QVKImageHandle&, QVKRect&,
                                      float, int32_t, bool);

}  // namespace

int main(int argc, char** argv) {
    const char* path = argc > 1 ? argv[1] : "libqvkfilters.so.1";
    void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        std::fprintf(stderr, "cannot load %s: %s\n", path, dlerror());
        return 1;
    }
    auto blur = reinterpret_cast<GaussianBlurFunction>(
        dlsym(library, "_Z15QVKGaussianBlurP18CQVKClientServicesPvRK7QVKRectRS1_RS2_fib"));
    if (blur == nullptr) {
        std::fprintf(stderr, "%s has no QVKGaussianBlur\n", path);
        dlclose(library);
        return 2;
    }

    // A 16 x 3 image, black on the left and white on the right.
    Buffer source{QVKModelGray8, 16, 3, std::vector<uint8_t>(16 * 3)};
    for (int32_t y = 0; y < 3; ++y) {
        for (int32_t x = 8; x < 16; ++x)
            source.pixels[y * 16 + x] = 255;
    }

    PlainHost host;
    const QVKRect rect{0, 15, 0, 2};  // left, right, top, bottom, inclusive: the whole image
    QVKRect resultRect = rect;        // the result gets the source's size and position
    QVKImageHandle result = nullptr;
    const bool blurred = blur(&host, &source, rect, result, resultRect, 1.5f, 0, false);
    if (!blurred) {
        std::fprintf(stderr, "the blur failed\n");
        dlclose(library);
        return 1;
    }
    // The result is a host image, the host's from now on.
    const Buffer& output = *static_cast<Buffer*>(result);
    std::printf("blurred row:");
    for (int32_t x = 0; x < output.width; ++x)
        std::printf(" %d", output.pixels[output.width + x]);
    std::printf("\n");
    host.ReleaseImage(result);
    dlclose(library);
    return 0;
}
