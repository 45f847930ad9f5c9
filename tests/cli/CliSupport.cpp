/*
 * Runs programs as child processes and builds the input and the expected images that their results
 * can be checked against. The pieces chain together: RandomImage makes an input, WriteImage stores
 * it, a run turns it into an output file, and Difference compares what ReadImage loads with what
 * ReferenceBlur or ReferenceSpot computes in this process through a TestHost. A run keeps the
 * child's output in two fixed file names inside the caller's scratch directory, so one directory
 * serves one run at a time. Setup and filter failures throw std::runtime_error, while a mismatch
 * between images comes back as text.
 */
#include "CliSupport.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "TestHost.h"

namespace qvkcli {

namespace {

// Forks and executes `program`, then waits for its end. A `signal` of 0 means a plain wait; any
// other value is sent once `delaySeconds` have passed, unless the child has ended by then. Status
// 126 or 127 can also come from the child's own setup: output files that could not be opened, or a
// program that could not be executed.
RunResult Run(const std::string& program, const std::vector<std::string>& arguments,
              const std::string& scratchDirectory, int signal, double delaySeconds) {
    const std::string outPath = scratchDirectory + "/.stdout", errPath = scratchDirectory + "/.stderr";
    std::vector<std::string> all{program};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // The argument vector points into the strings of `all`, so `all` must not change from here
    // until execve.
    for (std::string& argument : all)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    // A process a signal ends leaves its threads unjoined on purpose (it exits at once): ThreadSanitizer is
    // told not to report them, in that child only.
    std::vector<std::string> environment;
    // When a signal is planned, the inherited TSAN_OPTIONS entry (13 characters with its equals
    // sign) is left out, because the block below adds a replacement and the name must not appear
    // twice.
    for (char** entry = environ; *entry != nullptr; ++entry)
        if (signal == 0 || std::strncmp(*entry, "TSAN_OPTIONS=", 13) != 0) environment.emplace_back(*entry);
    if (signal != 0) {
        const char* tsan = std::getenv("TSAN_OPTIONS");
        // Inherited options stay in front: "halt_on_error=1" becomes
        // "TSAN_OPTIONS=halt_on_error=1:report_thread_leaks=0".
        environment.push_back(std::string("TSAN_OPTIONS=") + (tsan ? tsan : "") + ":report_thread_leaks=0");
    }
    std::vector<char*> envp;
    for (std::string& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    // Both vectors are complete before the fork: in a process with several threads the child may
    // only make async-signal-safe calls until execve, which rules out allocating memory there.
    const pid_t child = fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int nothing = open("/dev/null", O_RDONLY);
        // _exit rather than exit, so the child neither flushes stdio buffers copied from the
        // parent nor runs its exit handlers.
        if (out < 0 || err < 0 || nothing < 0) _exit(126);
        // With /dev/null as standard input, a program that reads it gets end of file instead of
        // waiting for a terminal.
        dup2(nothing, 0);
        dup2(out, 1);
        dup2(err, 2);
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    int status = 0;
    bool ended = false;
    if (signal != 0) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(delaySeconds);
        while (!ended && std::chrono::steady_clock::now() < deadline) {
            // WNOHANG makes waitpid return 0 while the child still runs and its pid once it has
            // been reaped.
            ended = waitpid(child, &status, WNOHANG) == child;
            if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // A child not yet reaped keeps its pid even if it has just exited, so the signal cannot
        // reach an unrelated process.
        if (!ended) kill(child, signal);
    }
    // Repeats a wait that a signal handler interrupted. `ended` is tested first because a child
    // already reaped cannot be waited for again.
    while (!ended && waitpid(child, &status, 0) < 0) {
    }
    RunResult result;
    // An exit code stays as it is and a fatal signal turns negative: exit(3) gives 3, SIGTERM (15)
    // gives -15.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    result.out = ReadBytes(outPath);
    result.err = ReadBytes(errPath);
    // Removed so that ScratchDirectory::Names lists only what the program itself left behind.
    std::filesystem::remove(outPath);
    std::filesystem::remove(errPath);
    return result;
}

}  // namespace

RunResult RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                     const std::string& scratchDirectory) {
    return Run(program, arguments, scratchDirectory, 0, 0);
}

// `signal` must not be 0, which would turn this into a plain run. A program that finishes before
// the delay is never signalled and reports its ordinary exit code.
RunResult RunAndSignal(const std::string& program, const std::vector<std::string>& arguments,
                       const std::string& scratchDirectory, int signal, double delaySeconds) {
    return Run(program, arguments, scratchDirectory, signal, delaySeconds);
}

ScratchDirectory::ScratchDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qvk-cli-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so `pattern` holds the real path afterwards.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

ScratchDirectory::~ScratchDirectory() {
    std::error_code ignored;
    // The error_code overload keeps the destructor from throwing; a directory that cannot be
    // removed stays.
    std::filesystem::remove_all(path_, ignored);
}

// Sorted because directory iteration has no defined order. Names beginning with a dot are
// included, and subdirectories are not entered.
std::vector<std::string> ScratchDirectory::Names() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path_))
        names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// The same arguments give the same image, since the output of std::mt19937 is fixed by the
// standard. Alpha draws come from the same sequence, so turning alpha on also changes the colours
// after the first pixel.
qvk::Image RandomImage(int32_t width, int32_t height, int32_t model, bool withAlpha, uint32_t seed) {
    qvk::Image image(width, height, model, withAlpha);
    std::mt19937 random(seed);
    // Smooth areas and sharp edges both matter to a blur: a few random levels per 4 x 4 block plus noise.
    const int32_t channels = qvk::Channels(model);
    const bool wide = qvk::BytesPerSample(model) == 2;
    const uint32_t maximum = wide ? 65535 : 255;
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            for (int32_t c = 0; c < channels; ++c) {
                const uint32_t value = random() % (maximum + 1);
                // Counts samples, not bytes: width 5, 3 channels, x 2, y 1, c 1 gives (5 + 2) * 3
                // + 1 = 22, which is byte 44 in a 16-bit image.
                const size_t index = (static_cast<size_t>(y) * width + x) * channels + c;
                if (wide) {
                    const uint16_t sample = static_cast<uint16_t>(value);
                    std::memcpy(image.pixels.data() + 2 * index, &sample, 2);
                } else {
                    image.pixels[index] = static_cast<uint8_t>(value);
                }
            }
            if (withAlpha) {
                // The upper left part is fully transparent: columns 0 to 2 and rows 0 to 2 of a 9
                // x 6 image.
                const bool clear = x < width / 3 && y < height / 2;
                const uint32_t roll = random() % 4;
                const size_t i = static_cast<size_t>(y) * width + x;
                image.alpha[i] = clear ? 0 : roll == 0 ? 255 : static_cast<uint8_t>(random() % 256);
                if (wide) {  // a 16-bit alpha of every level, the faintest (1 to 128) among them
                    // Only the first pixel's call grows the vector. An 8-bit image never gets
                    // here, so its alpha16 stays empty.
                    image.alpha16.resize(image.alpha.size());
                    image.alpha16[i] = clear       ? 0
                                       : roll == 0 ? 65535
                                       : roll == 1 ? static_cast<uint16_t>(1 + random() % 128)
                                                   : static_cast<uint16_t>(random() % 65536);
                    // Replaces the 8-bit value drawn above, so that both alphas describe the same
                    // pixel.
                    image.alpha[i] = qvk::MaskOf16BitAlpha(image.alpha16[i]);
                }
            }
        }
    }
    return image;
}

void WriteImage(const std::string& path, const qvk::Image& image) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) throw std::runtime_error("cannot create " + path);
    try {
        qvk::WriteImageFile(file, qvk::FormatForPath(path), image, qvk::WriteOptions{});
    } catch (...) {
        std::fclose(file);
        throw;
    }
    // Buffered bytes may reach the disk only on closing, so a full disk can first show here.
    if (std::fclose(file) != 0) throw std::runtime_error("cannot write " + path);
}

qvk::Image ReadImage(const std::string& path) {
    return qvk::ReadImageFile(path).image;
}

// A file that cannot be opened yields an empty string, the same as an empty file.
std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

namespace {

// `pixels` is tightly packed; asking the host for each row avoids assuming how it spaces its own.
QVKImageHandle AddToHost(qvktest::TestHost& host, int32_t model, int32_t width, int32_t height, const uint8_t* pixels) {
    const QVKImageHandle handle = host.AddImage(model, width, height);
    const size_t rowBytes = static_cast<size_t>(width) * qvk::BytesPerPixel(model);
    for (int32_t y = 0; y < height; ++y)
        std::memcpy(host.Row(handle, y), pixels + rowBytes * y, rowBytes);
    return handle;
}

QVKImageHandle AddSource(qvktest::TestHost& host, const qvk::Image& input) {
    const QVKImageHandle source = AddToHost(host, input.model, input.width, input.height, input.pixels.data());
    if (input.HasAlpha()) {
        const QVKImageHandle mask = AddToHost(host, qvk::kMask, input.width, input.height, input.alpha.data());
        // The rectangle's bounds are inclusive: a 5 x 4 image gives 0, 4, 0, 3.
        host.SetMask(source, mask, QVKRect{0, input.width - 1, 0, input.height - 1}, false);
    }
    return source;
}

qvk::Image FromHost(qvktest::TestHost& host, QVKImageHandle handle, QVKImageHandle mask) {
    qvk::Image image(host.Width(handle), host.Height(handle), host.Model(handle), mask != nullptr);
    const std::vector<uint8_t> pixels = host.Pixels(handle);
    image.pixels.assign(pixels.begin(), pixels.end());
    if (mask != nullptr) {
        const std::vector<uint8_t> alpha = host.Pixels(mask);
        image.alpha.assign(alpha.begin(), alpha.end());
    }
    return image;
}

}  // namespace

qvk::Image ReferenceBlur(const qvk::EngineLibrary& engine, const qvk::Image& input, QVKRect rect, QVKRect resultRect,
                         float sigma, int32_t kernelSize, bool noEdgeRenormalise) {
    qvktest::TestHost host;
    const QVKImageHandle source = AddSource(host, input);
    QVKImageHandle result = nullptr;
    if (!engine.GaussianBlur()(&host, source, rect, result, resultRect, sigma, kernelSize, noEdgeRenormalise)) {
        throw std::runtime_error("the reference blur failed");
    }
    qvk::Image image = FromHost(host, result, input.HasAlpha() ? host.AttachedMask(result) : nullptr);
    host.ReleaseByHost(result);
    // Ends the recursion: both images blurred below have an empty alpha16, so their calls return
    // here.
    if (input.alpha16.empty()) return image;
    // The tool's promise for a 16-bit alpha: blurred on its own as 16-bit gray, and where the 8-bit mask's
    // blur leaves the colour 0 under a visible alpha, the colour of the unweighted blur.
    qvk::Image alpha(input.width, input.height, qvk::kGray16, false);
    std::memcpy(alpha.pixels.data(), input.alpha16.data(), alpha.pixels.size());
    const qvk::Image blurredAlpha =
        ReferenceBlur(engine, alpha, rect, resultRect, sigma, kernelSize, noEdgeRenormalise);
    qvk::Image colour = input;
    colour.alpha.clear();
    colour.alpha16.clear();
    const qvk::Image plain = ReferenceBlur(engine, colour, rect, resultRect, sigma, kernelSize, noEdgeRenormalise);
    image.alpha16.resize(image.alpha.size());
    std::memcpy(image.alpha16.data(), blurredAlpha.pixels.data(), blurredAlpha.pixels.size());
    const size_t pixelBytes = qvk::BytesPerPixel(input.model);
    for (size_t i = 0; i < image.alpha.size(); ++i) {
        // Must read the blurred 8-bit mask before the line below overwrites it. A pixel with mask
        // 0 and 16-bit alpha 90 takes the plain colour; with both 0 it keeps its own.
        if (image.alpha[i] == 0 && image.alpha16[i] != 0)
            std::memcpy(&image.pixels[i * pixelBytes], &plain.pixels[i * pixelBytes], pixelBytes);
        image.alpha[i] = qvk::MaskOf16BitAlpha(image.alpha16[i]);
    }
    return image;
}

// The expected alpha is the input's own, copied unchanged; the result's mask is not read.
qvk::Image ReferenceSpot(const qvk::EngineLibrary& engine, const qvk::Image& input, const qvk::SpotParameters& p) {
    qvktest::TestHost host;
    const QVKImageHandle source = AddSource(host, input);
    QVKImageHandle result = nullptr;
    if (!engine.SpotFilter()(&host, source, result, p.centreX, p.centreY, p.spotSize, p.sharpness, p.applyDarkening,
                             p.darkening)) {
        throw std::runtime_error("the reference spot filter failed");
    }
    qvk::Image image = FromHost(host, result, nullptr);
    image.alpha = input.alpha;
    image.alpha16 = input.alpha16;
    host.ReleaseByHost(result);
    return image;
}

// Describes the first difference found, or returns an empty string for equal images. Size, model
// and alpha presence are compared first, because the loops index both images by the expected one's
// length.
std::string Difference(const qvk::Image& expected, const qvk::Image& actual) {
    std::ostringstream out;
    if (expected.width != actual.width || expected.height != actual.height || expected.model != actual.model) {
        out << "expected " << expected.width << "x" << expected.height << " model " << expected.model << ", got "
            << actual.width << "x" << actual.height << " model " << actual.model;
        return out.str();
    }
    if (expected.HasAlpha() != actual.HasAlpha()) return expected.HasAlpha() ? "alpha missing" : "unexpected alpha";
    const size_t pixelBytes = qvk::BytesPerPixel(expected.model);
    for (size_t i = 0; i < expected.pixels.size(); ++i) {
        if (expected.pixels[i] != actual.pixels[i]) {
            // Byte 22 at width 5 and 3 bytes per pixel is pixel 7, reported as (2, 1) byte 1.
            const size_t pixel = i / pixelBytes;
            out << "pixel (" << pixel % expected.width << ", " << pixel / expected.width << ") byte " << i % pixelBytes
                << ": expected " << int{expected.pixels[i]} << ", got " << int{actual.pixels[i]};
            return out.str();
        }
    }
    for (size_t i = 0; i < expected.alpha.size(); ++i) {
        if (expected.alpha[i] != actual.alpha[i]) {
            out << "alpha at (" << i % expected.width << ", " << i / expected.width << "): expected "
                << int{expected.alpha[i]} << ", got " << int{actual.alpha[i]};
            return out.str();
        }
    }
    if (expected.alpha16.size() != actual.alpha16.size()) return "16-bit alpha present in one image only";
    for (size_t i = 0; i < expected.alpha16.size(); ++i) {
        if (expected.alpha16[i] != actual.alpha16[i]) {
            out << "16-bit alpha at (" << i % expected.width << ", " << i / expected.width << "): expected "
                << expected.alpha16[i] << ", got " << actual.alpha16[i];
            return out.str();
        }
    }
    return "";
}

}  // namespace qvkcli
