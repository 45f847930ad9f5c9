// qvk: the command-line host of the QVK filters engine.
#include <unistd.h>

#include <cstdio>
#include <new>

#include "CommandLine.h"
#include "EngineLibrary.h"
#include "Filters.h"
#include "ImageFiles.h"
#include "OutputFile.h"
#include "Progress.h"
#include "TestCard.h"

#ifndef QVK_VERSION
#define QVK_VERSION "unknown"
#endif

namespace qvk {
namespace {

void PrintInfo(const std::string& path) {
    const ReadResult read = ReadImageFile(path);
    const Image& image = read.image;
    const FileDescription& file = read.description;
    std::printf("file: %s\n", path.c_str());
    std::printf("format: %s\n", FormatName(file.format));
    std::printf("size: %d x %d pixels\n", image.width, image.height);
    std::printf("sample depth: %d bits\n", file.bitsPerSample);
    std::printf("channels: %d (%s)\n", file.samplesPerPixel, file.layout.c_str());
    std::printf("colour model: %d (%s)\n", image.model, ModelName(image.model).c_str());
    std::printf("alpha: %s\n", image.HasAlpha() ? "yes, used as the transparency mask" : "no");
    if (!file.conversion.empty()) std::printf("converted on reading: %s\n", file.conversion.c_str());
}

void WriteOutput(const std::string& path, Format format, const Image& image, int quality) {
    OutputFile output(path);
    WriteImageFile(output.File(), format, image, WriteOptions{quality});
    if (Interrupted()) throw InterruptedError();
    output.Commit();
}

void RunFilter(Options& options) {
    const std::string& in = options.files[0];
    const std::string& out = options.files[1];
    const Format format = FormatForPath(out);
    const EngineLibrary engine(options.library);
    const Image input = ReadImageFile(in).image;
    CheckWritable(format, input.model, input.HasAlpha());
    // The output's directory is tried before the work, so an unwritable place fails at once.
    { OutputFile probe(out); }

    options.run.showProgress = !options.quiet && (options.progress || isatty(STDERR_FILENO));
    InstallInterruptHandler();
    Image output;
    if (options.command == Command::Blur) {
        output = RunBlur(engine, input, options.blur, options.run);
    } else {
        if (!options.centreGiven) {
            options.spot.centreX = input.width / 2;
            options.spot.centreY = input.height / 2;
        }
        output = RunSpot(engine, input, options.spot, options.run);
    }
    if (Interrupted()) throw InterruptedError();
    WriteOutput(out, format, output, options.quality);
}

int Fail(int status, const char* message) {
    std::fprintf(stderr, "qvk: %s\n", message);
    return status;
}

int Main(int argc, char** argv) {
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
                PrintInfo(options.files[0]);
                break;
            case Command::TestCard: {
                const std::string& out = options.files[0];
                WriteOutput(out, FormatForPath(out), MakeTestCard(options.cardWidth, options.cardHeight), 95);
                break;
            }
            case Command::Blur:
            case Command::Spot:
                RunFilter(options);
                break;
        }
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
        return Fail(1, error.what());
    }
}

}  // namespace
}  // namespace qvk

int main(int argc, char** argv) {
    return qvk::Main(argc, argv);
}
