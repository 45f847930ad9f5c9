// qvk: the command-line host of the QVK filters engine.
#include <malloc.h>

#include <cstdio>
#include <new>

#include "CommandLine.h"
#include "Commands.h"
#include "ImageFiles.h"
#include "Orientation.h"
#include "OutputFile.h"
#include "Progress.h"
#include "TestCard.h"

#ifndef QVK_VERSION
// Runs one command per process and turns its outcome into an exit status. Main parses the
// arguments into Options, then prints text, describes a file, writes a test card or hands over to
// RunFilter. The commands signal failure by throwing, and Main alone maps exceptions to a message
// on stderr and a status. The version falls back to "unknown" when the build does not define it.
#define QVK_VERSION "unknown"
#endif

namespace qvk {
namespace {

void PrintInfo(const std::string& path) {
    ReadOptions header;
    // The report needs only sizes and metadata, so the read is asked for the header alone.
    header.headerOnly = true;
    const ReadResult read = ReadImageFile(path, header);
    const Image& image = read.image;
    const FileDescription& file = read.description;
    const Metadata& metadata = read.metadata;
    std::printf("file: %s\n", path.c_str());
    std::printf("format: %s\n", FormatName(file.format));
    std::printf("size: %d x %d pixels\n", image.width, image.height);
    std::printf("sample depth: %d bits\n", file.bitsPerSample);
    std::printf("channels: %d (%s)\n", file.samplesPerPixel, file.layout.c_str());
    std::printf("colour model: %d (%s)\n", image.model, ModelName(image.model).c_str());
    std::printf("alpha: %s\n", file.hasAlpha ? "yes, used as the transparency mask" : "no");
    if (!file.conversion.empty()) std::printf("converted on reading: %s\n", file.conversion.c_str());
    if (!file.dropped.empty()) std::printf("not kept: %s\n", file.dropped.c_str());
    if (metadata.icc.empty()) {
        std::printf("colour profile: none\n");
    } else {
        const std::string description = IccDescription(metadata.icc);
        // A profile without a readable description is still reported, with its size, to tell it
        // from having no profile.
        std::printf("colour profile: %s (%zu bytes)\n",
                    description.empty() ? "without a description" : description.c_str(), metadata.icc.size());
    }
    std::printf("resolution: %s\n", metadata.resolution ? ResolutionText(*metadata.resolution).c_str() : "none");
    std::printf("orientation: %d (%s)\n", metadata.orientation, OrientationName(metadata.orientation).c_str());
    std::printf("pages: %d\n", file.pages);
}

// Commit is reached only when the whole image was written without an exception; it has to stay
// last.
void WriteTestCard(const std::string& path, const Options& options) {
    OutputFile output(path);
    WriteImageFile(output.File(), FormatForPath(path), MakeTestCard(options.cardWidth, options.cardHeight),
                   WriteOptions{});
    output.Commit();
}

// Returns the status it is given, so that a handler can report and return in one statement.
int Fail(int status, const char* message) {
    std::fprintf(stderr, "qvk: %s\n", message);
    return status;
}

// Statuses: 0 success, 1 filter, memory or other errors, 2 wrong usage, 3 file or output errors,
// 130 interruption (by shell convention 128 plus SIGINT's 2).
int Main(int argc, char** argv) {
    InstallInterruptHandler();
    // One malloc arena: the band and encoder threads free rows that other threads allocated, and arenas of
    // their own would each keep such pages, raising the peak memory of a streaming run by half.
    mallopt(M_ARENA_MAX, 1);
    try {
        Options options = ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
        switch (options.command) {
            case Command::Help:
                std::fputs(UsageText(), stdout);
                break;
            case Command::Version:
                std::printf("qvk %s\n", QVK_VERSION);
                break;
            case Command::Info:
                // Read without a check, here and for the test card: ParseCommandLine must leave at
                // least one path for these commands.
                PrintInfo(options.files[0]);
                break;
            case Command::TestCard:
                WriteTestCard(options.files[0], options);
                break;
            case Command::Blur:
            case Command::Spot:
                RunFilter(options);
                break;
        }
        // Output to stdout is buffered and the print calls go unchecked, so a full disk or closed
        // pipe may show only at this flush.
        return std::fflush(stdout) == 0 ? 0 : Fail(3, "cannot write to standard output");
    } catch (const UsageError& error) {
        return Fail(2, error.what());
    } catch (const FileError& error) {
        return Fail(3, error.what());
    } catch (const FilterError& error) {
        return Fail(1, error.what());
    } catch (const InterruptedError&) {
        return Fail(130, "interrupted; no output written");
    } catch (const std::bad_alloc&) {
        return Fail(1, "out of memory");
    } catch (const std::exception& error) {
        // Must remain the last handler: the first match wins, and a std::exception handler placed
        // earlier would take std::bad_alloc as well.
        return Fail(1, error.what());
    }
}

}  // namespace
}  // namespace qvk

int main(int argc, char** argv) {
    return qvk::Main(argc, argv);
}
