#include "CommandLine.h"

#include <tiffio.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "ImageFiles.h"

namespace qvk {
namespace {

std::string Quoted(const std::string& text) {
    return "'" + text + "'";
}

double ParseNumber(const std::string& option, const std::string& text, double low, double high,
                   const std::string& range) {
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || errno == ERANGE || !std::isfinite(value) || value < low || value > high) {
        throw UsageError(option + " must be " + range + ", not " + Quoted(text));
    }
    return value;
}

int32_t ParseWhole(const std::string& option, const std::string& text, long low, long high, const std::string& range) {
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno == ERANGE || value < low || value > high) {
        throw UsageError(option + " must be " + range + ", not " + Quoted(text));
    }
    return static_cast<int32_t>(value);
}

// "A,B,..." or "AxB": the parts as they stand, for the caller to parse.
std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        const size_t at = text.find(separator, start);
        parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) return parts;
        start = at + 1;
    }
}

void ParseSize(const std::string& option, const std::string& text, int32_t maximum, int32_t& width, int32_t& height) {
    const std::string range = "WIDTHxHEIGHT with each from 1 to " + std::to_string(maximum);
    const std::vector<std::string> parts = Split(text, 'x');
    if (parts.size() != 2) throw UsageError(option + " must be " + range + ", not " + Quoted(text));
    width = ParseWhole(option, parts[0], 1, maximum, range);
    height = ParseWhole(option, parts[1], 1, maximum, range);
}

struct Parser {
    explicit Parser(const std::vector<std::string>& arguments_) : arguments(arguments_) {}
    const std::vector<std::string>& arguments;
    size_t next = 0;
    Options options;
    bool sigmaGiven = false;

    // The value of `option`, given as "--option=VALUE" (inline) or as the next argument.
    std::string Value(const std::string& option, const std::string* inline_) {
        if (inline_ != nullptr) return *inline_;
        if (next >= arguments.size()) throw UsageError(option + " needs a value");
        return arguments[next++];
    }

    // TIFF's by name, or PNG's zlib level; the output's format picks which applies.
    void Compression(const std::string& text) {
        const std::pair<const char*, uint16_t> names[] = {{"none", COMPRESSION_NONE},
                                                          {"lzw", COMPRESSION_LZW},
                                                          {"deflate", COMPRESSION_ADOBE_DEFLATE},
                                                          {"packbits", COMPRESSION_PACKBITS},
                                                          {"zstd", COMPRESSION_ZSTD}};
        for (const auto& entry : names) {
            if (text != entry.first) continue;
            if (!TiffCanWrite(entry.second)) throw UsageError("--compression zstd: this libtiff has no zstd codec");
            options.compression = entry.second;
            return;
        }
        if (text.size() == 1 && text[0] >= '0' && text[0] <= '9') {
            options.pngLevel = text[0] - '0';
            return;
        }
        throw UsageError(
            "--compression must be none, lzw, deflate, packbits or zstd (TIFF), or a level from 0 to 9 "
            "(PNG), not " +
            Quoted(text));
    }

    void Option(const std::string& argument) {
        const size_t equals = argument.find('=');
        const std::string name = argument.substr(0, equals);
        const std::string inlineValue = equals == std::string::npos ? "" : argument.substr(equals + 1);
        const std::string* value = equals == std::string::npos ? nullptr : &inlineValue;
        const Command command = options.command;
        const bool blur = command == Command::Blur, spot = command == Command::Spot;
        const bool filter = blur || spot;
        const auto flag = [&]() {
            if (value != nullptr) throw UsageError(name + " takes no value");
            return true;
        };
        if (filter && name == "--library") {
            options.library = Value(name, value);
            if (options.library.empty()) throw UsageError("--library needs a path");
        } else if (filter && name == "--threads") {
            options.run.threads = ParseWhole(name, Value(name, value), 1, kMaxThreads, "a whole number from 1 to 256");
            // The library reads its own thread count once, when it is loaded, which is after this.
            setenv("QVK_THREADS", std::to_string(options.run.threads).c_str(), 1);
        } else if (filter && name == "--tile") {
            ParseSize(name, Value(name, value), kMaxTile, options.run.tileWidth, options.run.tileHeight);
            options.tileGiven = true;
        } else if (filter && name == "--progress") {
            options.progress = flag();
        } else if (filter && name == "--quiet") {
            options.quiet = flag();
        } else if (filter && name == "--quality") {
            options.quality = ParseWhole(name, Value(name, value), 1, 100, "a whole number from 1 to 100");
        } else if (filter && name == "--page") {
            options.page = ParseWhole(name, Value(name, value), 1, 65535, "a page number from 1") - 1;
        } else if (filter && name == "--compression") {
            Compression(Value(name, value));
        } else if (filter && name == "--subsampling") {
            const std::string text = Value(name, value);
            if (text == "444" || text == "4:4:4") {
                options.jpegSampling = 1;
            } else if (text == "422" || text == "4:2:2") {
                options.jpegSampling = 2;
            } else if (text == "420" || text == "4:2:0") {
                options.jpegSampling = 4;
            } else {
                throw UsageError("--subsampling must be 444, 422 or 420, not " + Quoted(text));
            }
        } else if (filter && name == "--test-interrupt-at-first-progress") {  // hidden: for the tests
            options.run.interruptAtFirstReport = flag();
        } else if (blur && name == "--sigma") {
            options.blur.sigma = static_cast<float>(
                ParseNumber(name, Value(name, value), 0, kMaxSigma, "a number above 0 and at most 800"));
            if (!(options.blur.sigma > 0)) throw UsageError("--sigma must be a number above 0 and at most 800");
            sigmaGiven = true;
        } else if (blur && name == "--kernel-size") {
            options.blur.kernelSize = ParseWhole(name, Value(name, value), 1, kMaxKernelSize,
                                                 "a whole number of taps from 1 to 4001 (leave it out for the "
                                                 "automatic size)");
        } else if (blur && name == "--region") {
            const std::string text = Value(name, value);
            const std::vector<std::string> parts = Split(text, ',');
            if (parts.size() != 4) {
                throw UsageError(name + " must be X,Y,WIDTH,HEIGHT (four whole numbers), not " + Quoted(text));
            }
            // Each part says what is wrong with it: the sum of a position and a size must fit the engine's
            // 32-bit rectangles, so each is bounded by half that range.
            const auto part = [&](const std::string& label, const std::string& number, long low) {
                const std::string range = "X,Y,WIDTH,HEIGHT: " + label + " must be a whole number from " +
                                          std::to_string(low) + " to " + std::to_string(INT32_MAX / 2);
                return ParseWhole(name, number, low, INT32_MAX / 2, range);
            };
            const int32_t x = part("X", parts[0], INT32_MIN / 2);
            const int32_t y = part("Y", parts[1], INT32_MIN / 2);
            const int32_t w = part("WIDTH", parts[2], 1);
            const int32_t h = part("HEIGHT", parts[3], 1);
            options.blur.region = QVKRect{x, x + w - 1, y, y + h - 1};
        } else if (blur && name == "--grow") {
            options.blur.grow = flag();
        } else if (blur && name == "--no-edge-renormalise") {
            options.blur.noEdgeRenormalise = flag();
        } else if (spot && name == "--centre") {
            const std::string text = Value(name, value);
            const std::vector<std::string> parts = Split(text, ',');
            const std::string range = "X,Y in pixels (any whole numbers, also outside the image)";
            if (parts.size() != 2) throw UsageError(name + " must be " + range + ", not " + Quoted(text));
            options.spot.centreX = ParseWhole(name, parts[0], INT32_MIN, INT32_MAX, range);
            options.spot.centreY = ParseWhole(name, parts[1], INT32_MIN, INT32_MAX, range);
            options.centreGiven = true;
        } else if (spot && name == "--spot-size") {
            options.spot.spotSize = ParseNumber(name, Value(name, value), 20, 500, "a number from 20 to 500");
        } else if (spot && name == "--sharpness") {
            options.spot.sharpness = ParseNumber(name, Value(name, value), 1, 64, "a number from 1 to 64");
        } else if (spot && name == "--darkening") {
            options.spot.darkening = ParseNumber(name, Value(name, value), -100, 100, "a number from -100 to 100");
            options.spot.applyDarkening = true;
        } else if (command == Command::TestCard && name == "--size") {
            ParseSize(name, Value(name, value), 8192, options.cardWidth, options.cardHeight);
        } else {
            throw UsageError("unknown option " + Quoted(name) + " for this command (see qvk --help)");
        }
    }

    Options Parse() {
        options.run.threads =
            static_cast<int32_t>(std::min<unsigned>(kMaxThreads, std::max(1u, std::thread::hardware_concurrency())));
        if (arguments.empty()) throw UsageError("no command given (see qvk --help)");
        const std::string& first = arguments[next++];
        if (first == "--help" || first == "-h" || first == "help") return Finish(Command::Help, 0);
        if (first == "--version") return Finish(Command::Version, 0);
        if (first == "info")
            options.command = Command::Info;
        else if (first == "blur")
            options.command = Command::Blur;
        else if (first == "spot")
            options.command = Command::Spot;
        else if (first == "test-card")
            options.command = Command::TestCard;  // hidden: the demo's sample image
        else
            throw UsageError("unknown command " + Quoted(first) + " (see qvk --help)");

        bool optionsEnded = false;
        while (next < arguments.size()) {
            const std::string& argument = arguments[next++];
            if (!optionsEnded && argument == "--") {
                optionsEnded = true;
            } else if (!optionsEnded && argument.size() > 1 && argument[0] == '-') {
                if (argument == "--help" || argument == "-h") return Finish(Command::Help, 0);
                Option(argument);
            } else {
                options.files.push_back(argument);
            }
        }
        const size_t wanted = options.command == Command::Info || options.command == Command::TestCard ? 1 : 2;
        return Finish(options.command, wanted);
    }

    Options Finish(Command command, size_t wantedFiles) {
        options.command = command;
        if (command == Command::Help || command == Command::Version) {
            if (next != arguments.size() && command == Command::Version)
                throw UsageError("--version takes nothing else");
            return options;
        }
        const char* names = wantedFiles == 1 ? "one FILE" : "IN and OUT";
        if (options.files.size() != wantedFiles) {
            throw UsageError(std::string("this command takes ") + names + " (see qvk --help)");
        }
        if (command == Command::Blur) {
            if (!sigmaGiven) throw UsageError("blur needs --sigma");
            if (options.blur.grow && options.blur.region) {
                throw UsageError("--grow and --region cannot be combined: a region is put back into the image");
            }
            if (KernelWeightsVanish(options.blur.sigma, options.blur.kernelSize)) {
                const KernelExtent extent = KernelExtentOf(options.blur.sigma, options.blur.kernelSize);
                throw UsageError("--sigma is too small for a kernel of " +
                                 std::to_string(extent.lastOffset - extent.firstOffset + 1) +
                                 " taps: its outer weights round to zero (use a larger --sigma or a smaller "
                                 "--kernel-size)");
            }
        }
        return options;
    }
};

}  // namespace

Options ParseCommandLine(const std::vector<std::string>& arguments) {
    Parser parser{arguments};
    return parser.Parse();
}

const char* UsageText() {
    return R"(usage: qvk COMMAND [OPTIONS] FILES

Commands:
  qvk blur IN OUT --sigma S [--kernel-size N] [--region X,Y,W,H] [--grow]
                            [--no-edge-renormalise] [--tile WxH]
      Gaussian blur. The output has the input's size and position; with an alpha
      channel the blur is weighted by it and the blurred alpha is the output's.
        --sigma S              standard deviation in pixels, above 0, at most 800
        --kernel-size N        taps, 1 to 4001 (default: 2 * ceil(2.5 S) + 1)
        --region X,Y,W,H       blur only this rectangle; the rest is kept as it is
        --grow                 output the whole reach of the kernel (a larger image)
        --no-edge-renormalise  do not divide by the kernel weight inside the image
  qvk spot IN OUT [--spot-size S] [--sharpness H] [--centre X,Y] [--darkening D]
      Spot filter: sharp about the centre, more blurred (and darker or lighter)
      farther out. The alpha channel, if any, is kept as it is.
        --spot-size S          20 to 500 (default 100)
        --sharpness H          1 to 64 (default 10)
        --centre X,Y           the spot's centre in pixels (default: the image's)
        --darkening D          -100 to 100 (default: none)
  qvk info FILE
      Size, sample depth, channels, colour model, alpha, colour profile,
      resolution, orientation and pages, from the file's header alone.

Options of blur and spot:
  --threads N      blur on N threads, in bands (default: the number of cores)
  --tile WxH       the engine's tile size, 1 to 4096 each (default: 256x256,
                   or four times the kernel's reach for large kernels)
  --quality Q      JPEG quality of the output, 1 to 100 (default 95)
  --subsampling S  JPEG chroma subsampling: 444, 422 or 420 (default: the
                   input JPEG's, else 420)
  --compression C  TIFF: none, lzw, deflate, packbits or zstd; PNG: a level
                   0 to 9 (default: the input TIFF's compression and
                   predictor, else deflate; PNG level 6)
  --page N         only page N (from 1) of a multi-page TIFF (default: every
                   page, when the output is a TIFF; else the first, with a note)
  --progress       draw the progress bar even when stderr is not a terminal
  --quiet          never draw it
  --library PATH   the filter library to load (default: libqvkfilters.so.1
                   beside the tool, else through the system's library path)

Files: PNG (8/16-bit gray, gray + alpha, RGB, RGBA), TIFF (8/16-bit gray, RGB,
CMYK, 8-bit CIE L*a*b*, with an alpha sample) and JPEG (gray, RGB, CMYK).
Palette and 1-bit images are expanded. The output format follows OUT's
extension: .png, .tif, .tiff, .jpg, .jpeg. The colour profile, resolution
and EXIF block are kept where the output format holds them, PNG's gAMA, cHRM,
sRGB and text chunks PNG to PNG; 16-bit alpha stays 16-bit.

Orientation: an image whose EXIF or TIFF orientation says it is shown turned
or mirrored is turned as shown before filtering, and written so (orientation
tag reset to 1). --centre and --region are therefore in the coordinates of
the image as it is shown.

Exit status: 0 done, 1 the filter failed, 2 bad usage, 3 a file or the library
could not be read or written, 130 interrupted (Ctrl-C), 143 terminated
(SIGTERM), 129 hung up (SIGHUP); no output is left then.
)";
}

}  // namespace qvk
