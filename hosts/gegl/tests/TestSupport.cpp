/*
 * Runs child programs and makes and compares the PNG files that the tests feed to them. A test
 * image comes from an ImageMagick process started through the same runner that the tests use, and
 * is read back to check its layout before a test relies on it. Decoded images carry their layout
 * beside the raw sample bytes, so the comparison can reject different layouts before it compares
 * bytes. Results of comparing and writing are strings in which empty means success; a PNG that
 * cannot be read throws instead.
 */
#include "TestSupport.h"

#include <fcntl.h>
#include <png.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace qvkgegl {
namespace {

// A file that is empty or cannot be opened gives an empty string, not an error.
std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

// The child's output goes to files, not pipes, so it can write any amount while this process just
// waits for it to end. Both files are read before the scratch directory is removed on return.
RunResult RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                     const std::vector<std::string>& environment) {
    ScratchDirectory streams;
    const std::string outPath = streams / "out";
    const std::string errPath = streams / "err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);

    // argv and envp hold pointers into these strings, so each list of strings is complete before
    // its pointers are taken; growing it later could move them.
    std::vector<std::string> argumentStrings{program};
    argumentStrings.insert(argumentStrings.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : argumentStrings)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<std::string> environmentStrings;
    for (char** entry = environ; *entry != nullptr; ++entry)
        environmentStrings.emplace_back(*entry);
    environmentStrings.insert(environmentStrings.end(), environment.begin(), environment.end());
    std::vector<char*> envp;
    for (std::string& entry : environmentStrings)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    RunResult result;
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        result.err = "cannot start " + program;
        return result;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    // An exit code stays as it is, and death by signal becomes negative: signal 11 gives -11, so a
    // crash also fails a test for 0.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    result.out = Slurp(outPath);
    result.err = Slurp(errPath);
    return result;
}

ScratchDirectory::ScratchDirectory() {
    // mkdtemp replaces the X's in place, so the string must be writable and afterwards holds the
    // real path.
    std::string pattern = (std::filesystem::temp_directory_path() / "qvk-gegl-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a scratch directory");
    path_ = pattern;
}

ScratchDirectory::~ScratchDirectory() {
    // The overload with an error code reports a failed removal here; an exception leaving a
    // destructor would end the process.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

PngSamples ReadPngSamples(const std::string& path) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!file) throw std::runtime_error("cannot open " + path);
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    PngSamples image;
    std::vector<png_bytep> rows;  // before the jump target: a longjmp must not skip a destructor
    // libpng reports errors by jumping back here, from any call below, including png_read_end when
    // the file stops short after its pixels.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        throw std::runtime_error(path + " is not a readable PNG");
    }
    png_init_io(png, file.get());
    png_read_info(png, info);
    image.width = png_get_image_width(png, info);
    image.height = png_get_image_height(png, info);
    image.bitDepth = png_get_bit_depth(png, info);
    image.colourType = png_get_color_type(png, info);
    image.channels = png_get_channels(png, info);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    // No conversion is requested, so 16-bit samples stay in PNG's order, high byte first. An
    // 83-pixel RGBA row at 16 bits takes 83 * 8 = 664 bytes.
    const size_t rowBytes = png_get_rowbytes(png, info);
    image.samples.resize(rowBytes * image.height);
    rows.resize(image.height);
    for (uint32_t y = 0; y < image.height; ++y)
        rows[y] = image.samples.data() + rowBytes * y;
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return image;
}

std::string WriteImageMagickPng(const std::string& path, int colourType, int bitDepth, int width, int height) {
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    std::vector<std::string> arguments = {"-size", size, "-seed", "7", "plasma:fractal"};
    if (!(colourType & PNG_COLOR_MASK_COLOR)) arguments.insert(arguments.end(), {"-colorspace", "Gray"});
    // The gradient's brightness becomes the alpha; the level step turns its darkest quarter to 0,
    // so fully transparent pixels occur beside partly transparent ones.
    if (colourType & PNG_COLOR_MASK_ALPHA) {
        arguments.insert(arguments.end(), {"(", "-size", size, "radial-gradient:white-black", "-level", "25%,100%", ")",
                                           "-alpha", "off", "-compose", "CopyOpacity", "-composite"});
    }
    const std::string depth = std::to_string(bitDepth);
    // Without these defines the encoder may choose a smaller layout that holds the same pixels.
    arguments.insert(arguments.end(), {"-depth", depth, "-define", "png:bit-depth=" + depth, "-define",
                                       "png:color-type=" + std::to_string(colourType), "-define",
                                       "png:exclude-chunk=all", "PNG:" + path});
    const RunResult made = RunProgram(QVK_IMAGEMAGICK_CONVERT, arguments);
    if (made.status != 0) return "ImageMagick failed: " + made.err;
    const PngSamples written = ReadPngSamples(path);
    if (written.colourType != colourType || written.bitDepth != bitDepth) return "ImageMagick wrote another layout";
    return "";
}

std::string Difference(const PngSamples& expected, const PngSamples& actual) {
    std::ostringstream why;
    if (expected.width != actual.width || expected.height != actual.height) {
        why << "size " << actual.width << " x " << actual.height << ", expected " << expected.width << " x "
            << expected.height;
    } else if (expected.bitDepth != actual.bitDepth || expected.colourType != actual.colourType) {
        why << "bit depth " << actual.bitDepth << " colour type " << actual.colourType << ", expected "
            << expected.bitDepth << " and " << expected.colourType;
    } else {
        // Equal size, depth and colour type mean equally long sample arrays, which the loop relies
        // on to index both.
        const size_t sampleBytes = static_cast<size_t>(expected.bitDepth / 8);
        const size_t pixelBytes = sampleBytes * expected.channels;
        for (size_t i = 0; i < expected.samples.size(); ++i) {
            if (expected.samples[i] == actual.samples[i]) continue;
            // At width 83 with 16-bit RGBA, byte 1341 is in pixel 1341 / 8 = 167, at (1, 2); the
            // remainder 5 / 2 gives channel 2.
            const size_t pixel = i / pixelBytes;
            why << "pixel (" << pixel % expected.width << ", " << pixel / expected.width << ") channel "
                << (i % pixelBytes) / sampleBytes << " differs";
            break;
        }
    }
    return why.str();
}

}  // namespace qvkgegl
