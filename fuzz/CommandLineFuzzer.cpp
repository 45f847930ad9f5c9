// The command-line host end to end, in process: the options parser, the image readers, the engine loaded as
// the tool loads it (dlopen of the library built beside the fuzzers), ImageHost and the blur's bands, the
// writers and the output file. Allowed outcomes: a clean error of the tool (usage, file, filter, interrupt,
// memory; any other exception escapes and is a finding, although the tool's main would report it too),
// after which the work folder holds nothing but the input; or success, after which it holds the input and
// an output file that the tool reads back with the size of the input as shown (grown by the kernel with
// --grow). A blur in bands on several threads must give exactly the bytes of one thread.
//
// The input: byte 0 picks the command (even: blur, odd: spot); then the arguments, one a line, up to a NUL
// byte; the rest is the input file. Names starting with '@' are files of a fresh work folder: "@in" the
// input, "@out.tif" an output as a TIFF, and "--library @engine" names the engine itself (any other library
// there is a file of the folder, which is no library). A request naming any other file is not run.
//
// Bounds keep a run short, as the blur and spot-filter targets' do: at most four threads, and work and tile
// images of the same sizes.
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "Commands.h"
#include "EngineLibrary.h"
#include "Filters.h"
#include "ImageFiles.h"

#ifndef QVK_FUZZ_ENGINE_LIBRARY
#error "QVK_FUZZ_ENGINE_LIBRARY must name the engine library the target loads"
#endif

namespace {

namespace fs = std::filesystem;

constexpr int32_t kMaxThreads = 4;
constexpr int64_t kMaxWork = int64_t{1} << 24;  // samples times taps
constexpr int64_t kMaxTileBytes = int64_t{64} << 20;
constexpr int64_t kMaxTiles = 4096;
constexpr int64_t kMaxSpotPixels = 20000;  // up to 50 passes over each

// The arguments the input spells, with every name that starts with '@' (also as an option's inline value)
// made a name of `folder`: "@in" the input, "@engine" the engine library, anything else a file of the folder
// named by its characters that are safe in a file name.
std::vector<std::string> Arguments(const std::string& text, const fs::path& folder, const fs::path& input) {
    const auto named = [&](const std::string& name) {
        if (name == "@in") return input.string();
        if (name == "@engine") return std::string(QVK_FUZZ_ENGINE_LIBRARY);
        std::string safe = "f";
        for (char c : name)
            if (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_') safe += c;
        return (folder / safe).string();
    };
    std::vector<std::string> arguments;
    size_t start = 0;
    while (start <= text.size() && arguments.size() < 24) {
        const size_t end = std::min(text.find('\n', start), text.size());
        std::string argument = text.substr(start, end - start);
        const size_t inlineValue = argument.find("=@");
        if (argument.rfind('@', 0) == 0) {
            argument = named(argument);
        } else if (argument.rfind("--", 0) == 0 && inlineValue != std::string::npos) {
            argument = argument.substr(0, inlineValue + 1) + named(argument.substr(inlineValue + 1));
        }
        arguments.push_back(argument);
        start = end + 1;
    }
    return arguments;
}

// Whether every file the options name lies in `folder` (or is the engine): the tool would read, write or
// load any other file as well, which a fuzzer must not.
bool OnlyFolderFiles(const qvk::Options& options, const fs::path& folder) {
    const auto inFolder = [&](const std::string& path) { return fs::path(path).parent_path() == folder; };
    for (const std::string& file : options.files)
        if (!inFolder(file)) return false;
    return options.library.empty() || options.library == QVK_FUZZ_ENGINE_LIBRARY || inFolder(options.library);
}

// Whether the request stays within the fuzzer's bounds.
bool WithinBounds(const qvk::Options& options, const qvk::Image& image) {
    const int64_t pixels = int64_t{image.width} * image.height;
    if (options.command == qvk::Command::Spot) return pixels <= kMaxSpotPixels;
    const qvk::KernelExtent extent = qvk::KernelExtentOf(options.blur.sigma, options.blur.kernelSize);
    const int64_t taps = int64_t{extent.lastOffset} - extent.firstOffset + 1;
    const int64_t width = image.width + (options.blur.grow ? taps : 0);
    const int64_t height = image.height + (options.blur.grow ? taps : 0);
    const int64_t tileWidth = options.run.tileWidth, tileHeight = options.run.tileHeight;
    const int64_t tiles = ((width + tileWidth - 1) / tileWidth) * ((height + tileHeight - 1) / tileHeight);
    const int64_t tileBytes = (tileWidth + taps) * (tileHeight + taps) * 8;
    const int64_t apronRows = ((height + tileHeight - 1) / tileHeight) * std::min<int64_t>(tileHeight + taps, height);
    const int64_t work = (width * height + width * apronRows) * taps * 5;
    return tiles <= kMaxTiles && tileBytes <= kMaxTileBytes && work <= kMaxWork;
}

// The filter command as the tool's main runs it (streaming blur, every page, metadata, the output file);
// false when the request is beyond the fuzzer's bounds.
bool RunWithinBounds(qvk::Options& options) {
    if (options.library.empty()) options.library = QVK_FUZZ_ENGINE_LIBRARY;
    // The bands' threads never change a byte of the output; more than a few only slow the fuzzer down (the
    // tool's default is one per core).
    options.run.threads = std::min(options.run.threads, kMaxThreads);
    options.quiet = true;
    qvk::ReadOptions header;
    header.headerOnly = true;
    header.page = options.page.value_or(0);
    const qvk::ReadResult input = qvk::ReadImageFile(options.files[0], header);
    if (!WithinBounds(options, input.image) || input.description.pages > 4) return false;
    qvk::RunFilter(options);

    // The file the tool wrote reads back with the size of the input as shown (turned by its orientation,
    // grown by the kernel with --grow).
    const std::string& out = options.files[1];
    const qvk::Image written = qvk::ReadImageFile(out).image;
    const bool turned = input.metadata.orientation >= 5 && input.metadata.orientation <= 8;
    const int32_t shownWidth = turned ? input.image.height : input.image.width;
    const int32_t shownHeight = turned ? input.image.width : input.image.height;
    const bool grown = options.command == qvk::Command::Blur && options.blur.grow;
    if (grown ? written.width < shownWidth || written.height < shownHeight
              : written.width != shownWidth || written.height != shownHeight) {
        std::fprintf(stderr, "output %d x %d from an input shown as %d x %d\n", written.width, written.height,
                     shownWidth, shownHeight);
        std::abort();
    }
    // The blur in bands on several threads gives exactly the bytes of one thread.
    if (options.command == qvk::Command::Blur && options.run.threads > 1 &&
        qvk::FormatForPath(out) != qvk::Format::Jpeg) {
        qvk::Options single = options;
        single.run.threads = 1;
        single.files[1] = (fs::path(out).parent_path() / ("one-thread" + fs::path(out).extension().string())).string();
        qvk::RunFilter(single);
        const qvk::Image one = qvk::ReadImageFile(single.files[1]).image;
        fs::remove(single.files[1]);
        if (one.width != written.width || one.height != written.height || one.pixels != written.pixels ||
            one.alpha != written.alpha || one.alpha16 != written.alpha16) {
            std::fprintf(stderr, "the blur's bands on %d threads differ from one thread\n", options.run.threads);
            std::abort();
        }
    }
    return true;
}

std::vector<std::string> FolderEntries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Held for the whole run, so that each call's load and unload of the engine only counts references.
    if (dlopen(QVK_FUZZ_ENGINE_LIBRARY, RTLD_NOW | RTLD_LOCAL) == nullptr) {
        std::fprintf(stderr, "cannot load %s: %s\n", QVK_FUZZ_ENGINE_LIBRARY, dlerror());
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    const size_t split = std::min(bytes.find('\0'), bytes.size());
    char pattern[] = "/tmp/qvk-fuzz-cli-XXXXXX";
    if (mkdtemp(pattern) == nullptr) std::abort();
    const fs::path folder = pattern;
    const fs::path input = folder / "input";
    if (std::FILE* file = std::fopen(input.c_str(), "wb")) {
        const std::string content = split < bytes.size() ? bytes.substr(split + 1) : "";
        std::fwrite(content.data(), 1, content.size(), file);
        std::fclose(file);
    }

    std::vector<std::string> arguments = Arguments(bytes.substr(0, split), folder, input);
    arguments.insert(arguments.begin(), data[0] % 2 == 0 ? "blur" : "spot");
    // What the folder must hold afterwards: the input, and the output after a success (which may be the
    // input, overwritten).
    std::vector<std::string> expected = {input.filename().string()};
    try {
        qvk::Options options = qvk::ParseCommandLine(arguments);
        if ((options.command == qvk::Command::Blur || options.command == qvk::Command::Spot) &&
            OnlyFolderFiles(options, folder) && RunWithinBounds(options))
            expected.push_back(fs::path(options.files[1]).filename().string());
    } catch (const qvk::UsageError&) {
    } catch (const qvk::FileError&) {
    } catch (const qvk::FilterError&) {
    } catch (const qvk::InterruptedError&) {  // --test-interrupt-at-first-progress
    } catch (const std::bad_alloc&) {
    }

    // Nothing else: no temporary or half-written file stays.
    std::sort(expected.begin(), expected.end());
    expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
    const std::vector<std::string> entries = FolderEntries(folder);
    if (entries != expected) {
        std::fprintf(stderr, "the work folder holds %zu files after a %s:", entries.size(),
                     expected.size() == 2 ? "success" : "clean error or skipped request");
        for (const std::string& name : entries)
            std::fprintf(stderr, " %s", name.c_str());
        std::fprintf(stderr, "\n");
        std::abort();
    }
    fs::remove_all(folder);
    return 0;
}
