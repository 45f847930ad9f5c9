// The command-line host's image-file readers on fuzzed files, one target per format: QVK_FUZZ_READER names
// the reader (ReadPng, ReadTiff, ReadJpeg). The input becomes an anonymous in-memory
// file, which the reader decodes as it would a user's. Allowed outcomes: an image whose sizes agree with
// its buffers, or the refusal the tool reports (FileError). Anything else escapes and ends the run, and the
// sanitizers catch the rest. QVK_FUZZ_WRITE_FORMAT names the format too (Png, Tiff, Jpeg): an image read
// that the format can hold is written again by the tool's writer, and must read back as the same image:
// exactly from PNG and TIFF, with the same size and colour model from lossy JPEG.
//
// The fuzzer's machine has little memory (SmallMemory.cpp): a header alone can declare 2^28 pixels.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "ImageFiles.h"

namespace qvkfuzz {

using Reader = qvk::ReadResult (*)(std::FILE*, const std::string&);

inline void RequireConsistent(const qvk::Image& image) {
    const size_t pixels = static_cast<size_t>(image.width) * static_cast<size_t>(image.height);
    const bool consistent = image.width >= 1 && image.height >= 1 && image.model >= qvk::kGray8 &&
                            image.model <= qvk::kCmyk16 && image.model != qvk::kMask &&
                            image.pixels.size() == pixels * qvk::BytesPerPixel(image.model) &&
                            (image.alpha.empty() || image.alpha.size() == pixels);
    if (!consistent) {
        std::fprintf(stderr, "inconsistent image: %d x %d, model %d, %zu pixel bytes, %zu alpha bytes\n", image.width,
                     image.height, image.model, image.pixels.size(), image.alpha.size());
        std::abort();
    }
}

// An anonymous in-memory file holding `size` bytes, positioned at its start.
inline std::FILE* MemoryFile(const uint8_t* data, size_t size) {
    const int descriptor = memfd_create("fuzzed-image", 0);
    if (descriptor < 0) std::abort();
    for (size_t written = 0; written < size;) {
        const ssize_t n = write(descriptor, data + written, size - written);
        if (n <= 0) std::abort();
        written += static_cast<size_t>(n);
    }
    lseek(descriptor, 0, SEEK_SET);
    std::FILE* file = fdopen(descriptor, "w+b");
    if (file == nullptr) std::abort();
    return file;
}

// The tool's writer and then its reader give back the image, when the format can hold it.
inline void RequireRoundTrip(const qvk::Image& image, Reader read) {
    const qvk::Format format = qvk::Format::QVK_FUZZ_WRITE_FORMAT;
    try {
        qvk::CheckWritable(format, image.model, image.HasAlpha());
    } catch (const qvk::UsageError&) {
        return;
    }
    std::FILE* file = MemoryFile(nullptr, 0);
    qvk::WriteImageFile(file, format, image, qvk::WriteOptions{});
    std::rewind(file);
    const qvk::Image back = read(file, "written").image;
    std::fclose(file);
    const bool lossy = format == qvk::Format::Jpeg;
    if (back.width != image.width || back.height != image.height || back.model != image.model ||
        (!lossy && back.pixels != image.pixels) || back.alpha != image.alpha) {
        std::fprintf(stderr,
                     "a %d x %d image of model %d%s, written by the tool, reads back as %d x %d, model %d%s%s\n",
                     image.width, image.height, image.model, image.HasAlpha() ? " with alpha" : "", back.width,
                     back.height, back.model, back.HasAlpha() ? " with alpha" : "",
                     !lossy && back.pixels != image.pixels ? ", other pixels" : "");
        std::abort();
    }
}

inline int ReadFuzzedFile(const uint8_t* data, size_t size, Reader read) {
    std::FILE* file = MemoryFile(data, size);
    try {
        const qvk::Image image = read(file, "fuzzed").image;
        RequireConsistent(image);
        RequireRoundTrip(image, read);
    } catch (const qvk::FileError&) {
    } catch (const std::bad_alloc&) {
    }
    std::fclose(file);
    return 0;
}

}  // namespace qvkfuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return qvkfuzz::ReadFuzzedFile(data, size, qvk::QVK_FUZZ_READER);
}
