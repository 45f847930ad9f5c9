// What the GEGL module's tests share: running programs, scratch directories, and PNG files read sample for
// sample (no conversion of any kind), so outputs of different programs can be compared exactly.
#ifndef QVK_GEGL_TEST_SUPPORT_H
#define QVK_GEGL_TEST_SUPPORT_H

#include <cstdint>
#include <string>
#include <vector>

namespace qvkgegl {

struct RunResult {
    int status = -1;  // the exit status, or -(signal) when a signal ended the process
    std::string out;
    std::string err;
};

// Runs `program` with `arguments` (no shell) and `environment` ("NAME=value") added, capturing both streams.
RunResult RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                     const std::vector<std::string>& environment = {});

// A fresh directory that is removed with the object.
class ScratchDirectory {
public:
    ScratchDirectory();
    ~ScratchDirectory();
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// A PNG's samples exactly as stored: big-endian 16-bit samples stay so, nothing is expanded or converted.
struct PngSamples {
    uint32_t width = 0;
    uint32_t height = 0;
    int bitDepth = 0;
    int colourType = 0;  // PNG_COLOR_TYPE_*
    int channels = 0;
    std::vector<uint8_t> samples;  // rows without padding
};

// Throws std::runtime_error when the file cannot be read as a PNG.
PngSamples ReadPngSamples(const std::string& path);

// A textured PNG written by ImageMagick, of that PNG colour type and bit depth and without ancillary chunks
// (GEGL would take a gamma or colour profile to convert the samples); the alpha, if any, falls to 0 in the
// corners, with partial values between. Returns why it could not be made, or empty.
std::string WriteImageMagickPng(const std::string& path, int colourType, int bitDepth, int width, int height);

// Where two decoded PNGs first differ (layout or a sample), or empty when they are equal.
std::string Difference(const PngSamples& expected, const PngSamples& actual);

}  // namespace qvkgegl

#endif
