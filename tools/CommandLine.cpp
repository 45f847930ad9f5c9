/*
 * Turns the argument list into one Options value, or throws UsageError with a message for the
 * user, and builds the --help text. Parse picks the command from the first argument, then walks
 * the rest with the shared index `next`, collecting file names and handing options to
 * Parser::Option. That looks the name up in kOptions and calls the row's `apply`, which parses the
 * value and writes it into the parser's Options. Rules that span several arguments, such as the
 * file count or a required option, wait for Finish, because options and files may come in any
 * order. OptionLines reads the same table for the help text.
 */
#include "CommandLine.h"

#include <tiffio.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "ImageFiles.h"

namespace qvk {
namespace {

// Makes the bounds of the text visible in an error message, so that an empty or space-padded value
// can be seen as such.
std::string Quoted(const std::string& text) {
    return "'" + text + "'";
}

// Accepts `text` only if the whole of it is one finite number within low..high, both ends
// included. `range` is just the wording for the error and must be kept in step with the two bounds
// by the caller.
double ParseNumber(const std::string& option, const std::string& text, double low, double high,
                   const std::string& range) {
    char* end = nullptr;
    // strtod sets errno on a range error but never clears it, so a value left by an earlier call
    // would otherwise be taken for a failure of this one.
    errno = 0;
    const double value = std::strtod(text.c_str(), &end);
    // Empty text needs its own test: nothing is converted and `end` already points at the
    // terminator, so it would pass for a 0. strtod also reads "nan" and "inf"; a NaN compares
    // false with both bounds, so only isfinite stops it.
    if (text.empty() || *end != '\0' || errno == ERANGE || !std::isfinite(value) || value < low || value > high) {
        throw UsageError(option + " must be " + range + ", not " + Quoted(text));
    }
    return value;
}

// The integer counterpart of ParseNumber. The bounds must lie within int32_t, since they are what
// makes the narrowing cast at the end lossless.
int32_t ParseWhole(const std::string& option, const std::string& text, long low, long high, const std::string& range) {
    char* end = nullptr;
    errno = 0;
    // Base 10 is fixed, so "010" is ten, and "0x10" stops at the x and is rejected. Fractions such
    // as "2.5" are rejected the same way, at the point.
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

// Declared ahead because OptionSpec::apply takes a Parser&, while Parser::Option is defined below
// the table, where both types are complete.
struct Parser;

// The commands an option belongs to.
enum : unsigned { kBlurOnly = 1, kSpotOnly = 2, kFilters = 3, kCardOnly = 4 };

// One option, declared once: its parsing, its range check and error, and its --help line all come from here.
struct OptionSpec {
    const char* name;
    // A bit mask. kFilters is kBlurOnly | kSpotOnly (1 | 2 = 3), so such an option is accepted by
    // either command. The parser tests for a shared bit, but OptionLines compares the whole mask.
    unsigned commands;
    // Also decides the parsing: with null, "--option=VALUE" is refused and the next argument is
    // left alone.
    const char* value;    // the value's name in --help; null for a flag
    const char* summary;  // what it does
    const char* accepts;  // what it takes, for the error ("NAME must be ACCEPTS, not 'X'") and --help
    // Inclusive, and read only through Number and Whole. Rows whose `apply` does its own range
    // check, such as --region and --centre, and flags leave both at 0.
    double low, high;     // the range of a number
    // A plain function pointer, so a lambda in the table cannot capture anything. It reaches the
    // result through the Parser and its own name, range and wording through the OptionSpec passed
    // back to it. For a flag the text is empty.
    void (*apply)(Parser&, const OptionSpec&, const std::string& value);
    bool hidden;

    double Number(const std::string& text) const { return ParseNumber(name, text, low, high, accepts); }
    int32_t Whole(const std::string& text) const {
        return ParseWhole(name, text, static_cast<long>(low), static_cast<long>(high), accepts);
    }
};

struct Parser {
    explicit Parser(const std::vector<std::string>& arguments_) : arguments(arguments_) {}
    // A reference, not a copy: the vector must outlive the parser. ParseCommandLine meets this by
    // keeping the parser local and returning Options by value.
    const std::vector<std::string>& arguments;
    // Index of the first argument not yet consumed. Parse and Value both advance it, which is how
    // an option's separate value is kept from being read as a file name.
    size_t next = 0;
    Options options;
    // Whether --sigma was parsed successfully; Finish requires it for blur instead of inspecting
    // the number itself.
    bool sigmaGiven = false;

    // The value of `option`, given as "--option=VALUE" (inline) or as the next argument.
    std::string Value(const std::string& option, const std::string* inline_) {
        if (inline_ != nullptr) return *inline_;
        if (next >= arguments.size()) throw UsageError(option + " needs a value");
        // The next argument is taken whatever it looks like, so "--darkening -20" works although
        // the value starts with a dash. It also means that "--sigma --help" reads "--help" as the
        // value, which then fails as a number.
        return arguments[next++];
    }

    void Option(const std::string& argument);
    Options Parse() {
        // Set before any option is read, so that --threads overwrites it. hardware_concurrency may
        // return 0 when the count is unknown, hence the lower bound of 1; the upper bound is the
        // same as the option's.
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

        // Set by a bare "--", after which arguments that start with a dash are file names too. A
        // second "--" is then itself a file name.
        bool optionsEnded = false;
        while (next < arguments.size()) {
            const std::string& argument = arguments[next++];
            // A lone "-" is too short to count as an option and goes to the files.
            if (!optionsEnded && argument == "--") {
                optionsEnded = true;
            } else if (!optionsEnded && argument.size() > 1 && argument[0] == '-') {
                // Returns at once, so missing files or a missing --sigma do not matter. Options
                // before it have already been parsed, though, and a bad one among them is reported
                // instead of the help being shown.
                if (argument == "--help" || argument == "-h") return Finish(Command::Help, 0);
                Option(argument);
            } else {
                options.files.push_back(argument);
            }
        }
        const size_t wanted = options.command == Command::Info || options.command == Command::TestCard ? 1 : 2;
        return Finish(options.command, wanted);
    }

    Options Finish(Command command, size_t wantedFiles);
};

Options Parser::Finish(Command command, size_t wantedFiles) {
    // Needed for "qvk blur --help", where Parse has already stored Blur and Help must replace it.
    options.command = command;
    if (command == Command::Help || command == Command::Version) {
        // Help ignores whatever follows it, while --version insists on being the last argument.
        if (next != arguments.size() && command == Command::Version) throw UsageError("--version takes nothing else");
        return options;
    }
    const char* names = wantedFiles == 1 ? "one FILE" : "IN and OUT";
    if (options.files.size() != wantedFiles) {
        throw UsageError(std::string("this command takes ") + names + " (see qvk --help)");
    }
    // These checks need the complete set of options. Made while parsing, they would depend on the
    // order in which the user typed them.
    if (command == Command::Blur) {
        if (!sigmaGiven) throw UsageError("blur needs --sigma");
        if (options.blur.grow && options.blur.region) {
            throw UsageError("--grow and --region cannot be combined: a region is put back into the image");
        }
        // Tested here because it depends on sigma and kernel size together, each of which may be
        // within its own range.
        if (KernelWeightsVanish(options.blur.sigma, options.blur.kernelSize)) {
            // Both offsets belong to the kernel, hence the + 1 in the tap count: offsets -2 to 2
            // are 5 taps.
            const KernelExtent extent = KernelExtentOf(options.blur.sigma, options.blur.kernelSize);
            // --kernel-size accepts nothing below 1, so a value of 0 or less means that the option
            // was not given. The advice differs accordingly, as nobody can be told to reduce a
            // size they never chose.
            const bool automatic = options.blur.kernelSize <= 0;
            throw UsageError(
                "--sigma is too small for a kernel of " + std::to_string(extent.lastOffset - extent.firstOffset + 1) +
                " taps: its outer weights round to zero (use a larger --sigma or " +
                (automatic ? "--kernel-size 1, which leaves the image as it is)" : "a smaller --kernel-size)"));
        }
    }
    return options;
}

// TIFF's by name, or PNG's zlib level; the output's format picks which applies.
void ApplyCompression(Parser& p, const OptionSpec& declared, const std::string& text) {
    const std::pair<const char*, uint16_t> names[] = {{"none", COMPRESSION_NONE},
                                                      {"lzw", COMPRESSION_LZW},
                                                      {"deflate", COMPRESSION_ADOBE_DEFLATE},
                                                      {"packbits", COMPRESSION_PACKBITS},
                                                      {"zstd", COMPRESSION_ZSTD}};
    for (const auto& entry : names) {
        if (text != entry.first) continue;
        if (!TiffCanWrite(entry.second)) throw UsageError("--compression zstd: this libtiff has no zstd codec");
        p.options.compression = entry.second;
        return;
    }
    // Exactly one digit is a level: "6" gives 6, while "10" or "-1" falls through to the error.
    if (text.size() == 1 && text[0] >= '0' && text[0] <= '9') {
        p.options.pngLevel = text[0] - '0';
        return;
    }
    throw UsageError(std::string(declared.name) + " must be " + declared.accepts + ", not " + Quoted(text));
}

// The colon spellings are accepted as well, though the error and --help list only the short ones.
// The stored number is the count of luma samples that share one chroma sample.
void ApplySubsampling(Parser& p, const OptionSpec& declared, const std::string& text) {
    const std::pair<const char*, int> names[] = {{"444", 1},   {"4:4:4", 1}, {"422", 2},
                                                 {"4:2:2", 2}, {"420", 4},   {"4:2:0", 4}};
    for (const auto& entry : names) {
        if (text == entry.first) {
            p.options.jpegSampling = entry.second;
            return;
        }
    }
    throw UsageError(std::string(declared.name) + " must be " + declared.accepts + ", not " + Quoted(text));
}

void ApplyRegion(Parser& p, const OptionSpec& declared, const std::string& text) {
    const std::vector<std::string> parts = Split(text, ',');
    if (parts.size() != 4)
        throw UsageError(std::string(declared.name) + " must be " + declared.accepts + ", not " + Quoted(text));
    // Each part says what is wrong with it: the sum of a position and a size must fit the engine's 32-bit
    // rectangles, so each is bounded by half that range.
    const auto part = [&](const std::string& label, const std::string& number, long low) {
        const std::string range = "X,Y,WIDTH,HEIGHT: " + label + " must be a whole number from " + std::to_string(low) +
                                  " to " + std::to_string(INT32_MAX / 2);
        return ParseWhole(declared.name, number, low, INT32_MAX / 2, range);
    };
    const int32_t x = part("X", parts[0], INT32_MIN / 2);
    const int32_t y = part("Y", parts[1], INT32_MIN / 2);
    const int32_t w = part("WIDTH", parts[2], 1);
    const int32_t h = part("HEIGHT", parts[3], 1);
    // The rectangle's order is left, right, top, bottom, with the right and bottom edges included:
    // "10,20,30,40" becomes {10, 39, 20, 59}. At the upper bounds x + w is 2147483646, which still
    // fits in 32 bits.
    p.options.blur.region = QVKRect{x, x + w - 1, y, y + h - 1};
}

void ApplyCentre(Parser& p, const OptionSpec& declared, const std::string& text) {
    const std::vector<std::string> parts = Split(text, ',');
    if (parts.size() != 2)
        throw UsageError(std::string(declared.name) + " must be " + declared.accepts + ", not " + Quoted(text));
    // The full 32-bit range is allowed, unlike in ApplyRegion, because no size is added to the
    // position here.
    p.options.spot.centreX = ParseWhole(declared.name, parts[0], INT32_MIN, INT32_MAX, declared.accepts);
    p.options.spot.centreY = ParseWhole(declared.name, parts[1], INT32_MIN, INT32_MAX, declared.accepts);
    // Without this flag FilterPage replaces the centre with the middle of each page.
    p.options.centreGiven = true;
}

// Rows appear in --help in this order within their group. A new option needs only a row here, with
// an `accepts` text that agrees with its low and high, since the text is not derived from them.
const OptionSpec kOptions[] = {
    {"--sigma", kBlurOnly, "S", "standard deviation in pixels (required)", "a number above 0 and at most 800", 0,
     kMaxSigma,
     [](Parser& p, const OptionSpec& o, const std::string& v) {
         p.options.blur.sigma = static_cast<float>(o.Number(v));
         // The range check includes 0, so 0 has to be refused here. Testing the float, not the
         // parsed double, also catches a value like 1e-60, which is positive as a double but
         // becomes 0 in the narrower type.
         if (!(p.options.blur.sigma > 0)) throw UsageError(std::string(o.name) + " must be " + o.accepts);
         p.sigmaGiven = true;
     },
     false},
    {"--kernel-size", kBlurOnly, "N", "taps (default: 2 * ceil(2.5 S) + 1)",
     "a whole number of taps from 1 to 4001 (leave it out for the automatic size)", 1, kMaxKernelSize,
     [](Parser& p, const OptionSpec& o, const std::string& v) { p.options.blur.kernelSize = o.Whole(v); }, false},
    {"--region", kBlurOnly, "X,Y,W,H", "blur only this rectangle; the rest is kept as it is",
     "X,Y,WIDTH,HEIGHT (four whole numbers)", 0, 0, ApplyRegion, false},
    {"--grow", kBlurOnly, nullptr, "output the whole reach of the kernel (a larger image)", "", 0, 0,
     [](Parser& p, const OptionSpec&, const std::string&) { p.options.blur.grow = true; }, false},
    {"--no-edge-renormalise", kBlurOnly, nullptr, "do not divide by the kernel weight inside the image", "", 0, 0,
     [](Parser& p, const OptionSpec&, const std::string&) { p.options.blur.noEdgeRenormalise = true; }, false},
    {"--spot-size", kSpotOnly, "S", "the spot's size (default 100)", "a number from 20 to 500", 20, 500,
     [](Parser& p, const OptionSpec& o, const std::string& v) { p.options.spot.spotSize = o.Number(v); }, false},
    {"--sharpness", kSpotOnly, "H", "how sharply it ends (default 10)", "a number from 1 to 64", 1, 64,
     [](Parser& p, const OptionSpec& o, const std::string& v) { p.options.spot.sharpness = o.Number(v); }, false},
    {"--centre", kSpotOnly, "X,Y", "the spot's centre in pixels (default: the image's)",
     "X,Y in pixels (any whole numbers, also outside the image)", 0, 0, ApplyCentre, false},
    {"--darkening", kSpotOnly, "D", "darker (or, below 0, lighter) farther out (default: none)",
     "a number from -100 to 100", -100, 100,
     [](Parser& p, const OptionSpec& o, const std::string& v) {
         p.options.spot.darkening = o.Number(v);
         // Separate from the value, so that an explicit "--darkening 0" is distinguishable from
         // leaving the option out.
         p.options.spot.applyDarkening = true;
     },
     false},
    {"--threads", kFilters, "N", "threads for the filter and the encoder (default: the cores)",
     "a whole number from 1 to 256", 1, kMaxThreads,
     [](Parser& p, const OptionSpec& o, const std::string& v) { p.options.run.threads = o.Whole(v); }, false},
    {"--tile", kFilters, "WxH", "the engine's tile size (default 256x256, or four times a large kernel's reach)",
     "WIDTHxHEIGHT with each from 1 to 4096", 1, kMaxTile,
     [](Parser& p, const OptionSpec& o, const std::string& v) {
         const std::vector<std::string> parts = Split(v, 'x');
         if (parts.size() != 2) throw UsageError(std::string(o.name) + " must be " + o.accepts + ", not " + Quoted(v));
         p.options.run.tileWidth = o.Whole(parts[0]);
         p.options.run.tileHeight = o.Whole(parts[1]);
         // Keeps FilterPage from calling TileForKernel, which would otherwise choose the tile
         // size.
         p.options.tileGiven = true;
     },
     false},
    {"--quality", kFilters, "Q", "JPEG quality of the output (default 95)", "a whole number from 1 to 100", 1, 100,
     [](Parser& p, const OptionSpec& o, const std::string& v) { p.options.quality = o.Whole(v); }, false},
    {"--subsampling", kFilters, "S", "JPEG chroma subsampling (default: the input JPEG's, else 420)", "444, 422 or 420",
     0, 0, ApplySubsampling, false},
    {"--compression", kFilters, "C",
     "the output's compression (default: the input TIFF's compression and predictor, else deflate; PNG "
     "level 6)",
     "none, lzw, deflate, packbits or zstd (TIFF), or a level from 0 to 9 (PNG)", 0, 0, ApplyCompression, false},
    {"--page", kFilters, "N", "only page N of a multi-page TIFF (default: every page, into a TIFF output)",
     "a page number from 1", 1, 65535,
     [](Parser& p, const OptionSpec& o, const std::string& v) { p.options.page = o.Whole(v) - 1; }, false},
    {"--progress", kFilters, nullptr, "draw the progress bar even when stderr is not a terminal", "", 0, 0,
     [](Parser& p, const OptionSpec&, const std::string&) { p.options.progress = true; }, false},
    {"--quiet", kFilters, nullptr, "never draw it", "", 0, 0,
     [](Parser& p, const OptionSpec&, const std::string&) { p.options.quiet = true; }, false},
    {"--library", kFilters, "PATH",
     "the filter library (default: libqvkfilters.so.1 beside the tool, else the system's library path)", "a path", 0, 0,
     [](Parser& p, const OptionSpec&, const std::string& v) {
         // Reached by "--library=" or by an empty argument. An empty options.library is also what
         // results when the option is absent, so accepting it would silently ignore what the user
         // typed.
         if (v.empty()) throw UsageError("--library needs a path");
         p.options.library = v;
     },
     false},
    {"--test-interrupt-at-first-progress", kFilters, nullptr, "", "", 0, 0,
     [](Parser& p, const OptionSpec&, const std::string&) { p.options.run.interruptAtFirstReport = true; }, true},
    {"--size", kCardOnly, "WxH", "", "WIDTHxHEIGHT with each from 1 to 8192", 1, 8192,
     [](Parser& p, const OptionSpec& o, const std::string& v) {
         const std::vector<std::string> parts = Split(v, 'x');
         if (parts.size() != 2) throw UsageError(std::string(o.name) + " must be " + o.accepts + ", not " + Quoted(v));
         p.options.cardWidth = o.Whole(parts[0]);
         p.options.cardHeight = o.Whole(parts[1]);
     },
     true},
};

// Maps the command to its bit in OptionSpec::commands.
unsigned CommandBit(Command command) {
    switch (command) {
        case Command::Blur:
            return kBlurOnly;
        case Command::Spot:
            return kSpotOnly;
        case Command::TestCard:
            return kCardOnly;
        default:
            // No bit means that no row can match, so `info` rejects every option that reaches
            // Parser::Option as unknown.
            return 0;
    }
}

void Parser::Option(const std::string& argument) {
    const size_t equals = argument.find('=');
    // Without an equals sign `equals` is npos, and substr then yields the whole argument. Only the
    // first sign splits, so "--library=a=b" has the value "a=b".
    const std::string name = argument.substr(0, equals);
    for (const OptionSpec& declared : kOptions) {
        // Names must match in full; abbreviations are not recognised. An option of another command
        // is skipped as if it did not exist, so "qvk spot --sigma 3" ends in the "unknown option"
        // error below.
        if (name != declared.name || (declared.commands & CommandBit(options.command)) == 0) continue;
        if (declared.value == nullptr) {
            if (equals != std::string::npos) throw UsageError(name + " takes no value");
            declared.apply(*this, declared, "");
            return;
        }
        const std::string inlineValue = equals == std::string::npos ? "" : argument.substr(equals + 1);
        // A pointer, so that "--threads=" (an inline value that is empty) differs from "--threads"
        // (no inline value). The first is passed on and rejected as a number; the second takes the
        // next argument.
        declared.apply(*this, declared, Value(name, equals == std::string::npos ? nullptr : &inlineValue));
        return;
    }
    throw UsageError("unknown option " + Quoted(name) + " for this command (see qvk --help)");
}

// The --help lines of the options of `commands`, indented by `indent`: the option, its value, what it
// does and what it takes.
std::string OptionLines(unsigned commands, size_t indent) {
    std::string text;
    for (const OptionSpec& declared : kOptions) {
        // Equality, not a bit test: an option shared by blur and spot is listed once under its own
        // heading, not again under each command.
        if (declared.hidden || declared.commands != commands) continue;
        std::string head =
            std::string(indent, ' ') + declared.name + (declared.value ? std::string(" ") + declared.value : "");
        std::string help = declared.summary;
        if (declared.value != nullptr) help += "; " + std::string(declared.accepts);
        // Wrapped at 80 columns, continued under the help's first column.
        const size_t kColumn = indent + 24;
        // Pads to the help column, but leaves at least one space after a head that is too long for
        // it. With an indent of 8 the column is 32, so "--sigma S" (8 + 9 = 17 characters) gets 15
        // spaces.
        head.resize(std::max(head.size() + 1, kColumn), ' ');
        std::string line = head;
        size_t start = 0;
        while (start < help.size()) {
            size_t end = help.size();
            if (line.size() + (end - start) > 80) {
                // Looks for the last space that still lets the line fit. After a 32-character head
                // there is room for 48, so a space at start + 48 is usable: the 48 characters
                // before it fill the line to exactly 80.
                end = help.rfind(' ', start + (80 - line.size()));
                // No space within the room means that a single word is too long. It is then
                // printed whole, past column 80, so that `start` always moves on and the loop
                // ends.
                if (end == std::string::npos || end <= start) end = help.find(' ', start);
                if (end == std::string::npos) end = help.size();
            }
            text += line + help.substr(start, end - start) + "\n";
            line = std::string(kColumn, ' ');
            // Steps over the space at the break, which would otherwise indent the next line by
            // one.
            start = end + (end < help.size() ? 1 : 0);
        }
    }
    return text;
}

}  // namespace

Options ParseCommandLine(const std::vector<std::string>& arguments) {
    Parser parser{arguments};
    return parser.Parse();
}

const char* UsageText() {
    // Built once, on the first call, and kept for the life of the program. That is what keeps the
    // returned pointer valid; a local string would be gone on return.
    static const std::string text = std::string(R"(usage: qvk COMMAND [OPTIONS] FILES

Commands:
  qvk blur IN OUT --sigma S [OPTIONS]
      Gaussian blur. The output has the input's size and position; with an alpha
      channel the blur is weighted by it and the blurred alpha is the output's.
)") + OptionLines(kBlurOnly, 8) + R"(  qvk spot IN OUT [OPTIONS]
      Spot filter: sharp about the centre, more blurred (and darker or lighter)
      farther out. The alpha channel, if any, is kept as it is.
)" + OptionLines(kSpotOnly, 8) + R"(  qvk info FILE
      Size, sample depth, channels, colour model, alpha, colour profile,
      resolution, orientation and pages, from the file's header alone.

Options of blur and spot:
)" + OptionLines(kFilters, 2) + R"(
Files: PNG (8/16-bit gray, gray + alpha, RGB, RGBA), TIFF (8/16-bit gray, RGB,
CMYK, 8-bit CIE L*a*b*, with an alpha sample) and JPEG (gray, RGB, CMYK).
Palette and 1-bit images are expanded. The output format follows OUT's
extension: .png, .tif, .tiff, .jpg, .jpeg. The colour profile, resolution
and EXIF block are kept where the output format holds them (in TIFF as its
description tags and EXIF sub-directory; GPS and thumbnails are not kept),
PNG's gAMA, cHRM, sRGB and text chunks PNG to PNG; 16-bit alpha stays 16-bit.

Orientation: an image whose EXIF or TIFF orientation says it is shown turned
or mirrored is turned as shown before filtering, and written so (orientation
tag reset to 1). --centre and --region are therefore in the coordinates of
the image as it is shown.

Exit status: 0 done, 1 the filter failed, 2 bad usage, 3 a file or the library
could not be read or written, 130 interrupted (Ctrl-C), 143 terminated
(SIGTERM), 129 hung up (SIGHUP); no output is left then.
)";
    return text.c_str();
}

}  // namespace qvk
