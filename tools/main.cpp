// qvk: the command-line host of the QVK filters engine.
#include <unistd.h>

#include <cstdio>
#include <new>

#include "CommandLine.h"
#include "EngineLibrary.h"
#include "Filters.h"
#include "ImageFiles.h"
#include "Orientation.h"
#include "OutputFile.h"
#include "Progress.h"
#include "TestCard.h"

#ifndef QVK_VERSION
#define QVK_VERSION "unknown"
#endif

namespace qvk {
namespace {

void PrintInfo(const std::string& path) {
    ReadOptions header;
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
        std::printf("colour profile: %s (%zu bytes)\n",
                    description.empty() ? "without a description" : description.c_str(), metadata.icc.size());
    }
    std::printf("resolution: %s\n", metadata.resolution ? ResolutionText(*metadata.resolution).c_str() : "none");
    std::printf("orientation: %d (%s)\n", metadata.orientation, OrientationName(metadata.orientation).c_str());
    std::printf("pages: %d\n", file.pages);
}

void Note(const std::string& text) {
    std::fprintf(stderr, "qvk: note: %s\n", text.c_str());
}

// One page filtered: read, turned as shown, filtered; its metadata made to describe the result.
Image FilterPage(const EngineLibrary& engine, Options& options, int32_t page, Metadata& metadata) {
    ReadOptions reading;
    reading.page = page;
    ReadResult read = ReadImageFile(options.files[0], reading);
    if (!read.description.dropped.empty()) Note(options.files[0] + ": " + read.description.dropped);
    Image input = std::move(read.image);
    metadata = std::move(read.metadata);
    TurnAsShown(input, metadata.orientation, metadata.resolution);
    metadata.orientation = 1;
    SetExifOrientation(metadata.exif, 1);
    if (metadata.resolution) SetExifResolution(metadata.exif, *metadata.resolution);
    if (options.command == Command::Blur) return RunBlur(engine, input, options.blur, options.run);
    SpotParameters spot = options.spot;
    if (!options.centreGiven) {
        spot.centreX = input.width / 2;
        spot.centreY = input.height / 2;
    }
    return RunSpot(engine, input, spot, options.run);
}

void RunFilter(Options& options) {
    const std::string& in = options.files[0];
    const std::string& out = options.files[1];
    const Format format = FormatForPath(out);
    const EngineLibrary engine(options.library);
    // The header says what the output must hold, before any pixel is read.
    ReadOptions header;
    header.headerOnly = true;
    header.page = options.page.value_or(0);
    const ReadResult first = ReadImageFile(in, header);
    CheckWritable(format, first.image.model, first.description.hasAlpha);
    std::vector<int32_t> pages;
    if (options.page) {
        pages.push_back(*options.page);
    } else if (ImageWriter::HoldsPages(format)) {
        for (int32_t page = 0; page < first.description.pages; ++page)
            pages.push_back(page);
    } else {
        pages.push_back(0);
        if (first.description.pages > 1) {
            Note(in + " has " + std::to_string(first.description.pages) + " pages; " + FormatName(format) +
                 " holds one, so only the first is written (--page N picks another, a .tif output keeps all)");
        }
    }

    options.run.showProgress = !options.quiet && (options.progress || isatty(STDERR_FILENO));
    OutputFile output(out);  // the output's directory is tried before the work, so an unwritable place fails at once
    WriteOptions writing;
    writing.quality = options.quality;
    writing.tiffCompression = options.compression;
    writing.pngLevel = options.pngLevel;
    writing.jpegSampling = options.jpegSampling;
    writing.threads = options.run.threads;
    ImageWriter writer(output.File(), format, writing);
    for (size_t i = 0; i < pages.size(); ++i) {
        Metadata metadata;
        const Image result = FilterPage(engine, options, pages[i], metadata);
        metadata.pageNumber = static_cast<int32_t>(i);
        metadata.pageCount = static_cast<int32_t>(pages.size());
        if (Interrupted()) throw InterruptedError();
        writer.AddPage(result, metadata);
    }
    writer.Finish();
    if (Interrupted()) throw InterruptedError();
    output.Commit();
}

void WriteTestCard(const std::string& path, const Options& options) {
    OutputFile output(path);
    WriteImageFile(output.File(), FormatForPath(path), MakeTestCard(options.cardWidth, options.cardHeight),
                   WriteOptions{});
    output.Commit();
}

int Fail(int status, const char* message) {
    std::fprintf(stderr, "qvk: %s\n", message);
    return status;
}

int Main(int argc, char** argv) {
    InstallInterruptHandler();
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
            case Command::TestCard:
                WriteTestCard(options.files[0], options);
                break;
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
