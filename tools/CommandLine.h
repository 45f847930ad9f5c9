// The qvk command line: subcommands, options and their ranges. Every bad argument is a UsageError with a
// message that names the option and what it accepts.
#ifndef QVK_TOOL_COMMAND_LINE_H
#define QVK_TOOL_COMMAND_LINE_H

#include <optional>
#include <string>
#include <vector>

#include "Filters.h"

namespace qvk {

enum class Command { Help, Version, Info, Blur, Spot, TestCard };

struct Options {
    Command command = Command::Help;
    std::vector<std::string> files;
    BlurParameters blur;
    SpotParameters spot;
    bool centreGiven = false;  // else the spot is centred on the image, once its size is known
    bool tileGiven = false;    // else the tile size follows the kernel
    RunSettings run;
    std::string library;
    bool progress = false;
    bool quiet = false;
    std::optional<int> quality;           // JPEG output; 95 unless given
    std::optional<int32_t> page;          // 0-based; unset: every page
    std::optional<uint16_t> compression;  // TIFF output
    std::optional<int> pngLevel;          // PNG output
    std::optional<int> jpegSampling;      // 1, 2 or 4: 4:4:4, 4:2:2, 4:2:0
    int32_t cardWidth = 480;
    int32_t cardHeight = 320;
};

Options ParseCommandLine(const std::vector<std::string>& arguments);
const char* UsageText();

// Bounds the tool sets where the engine has none, to keep working memory in reason: the kernel's taps
// (and so the automatic size's sigma), the tile size and the thread count.
constexpr int32_t kMaxKernelSize = 4001;
constexpr double kMaxSigma = 800;  // its automatic kernel has 2 * ceil(2.5 * 800) + 1 = 4001 taps

constexpr int32_t kMaxThreads = 256;

}  // namespace qvk

#endif
