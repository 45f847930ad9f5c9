// The filter commands of qvk, `blur` and `spot`: a file (every page of it) read, filtered and written.
#include "Commands.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "EngineLibrary.h"
#include "Filters.h"
#include "ImageFiles.h"
#include "Orientation.h"
#include "OutputFile.h"
#include "Progress.h"
#include "RowReader.h"
#include "StreamingBlur.h"

namespace qvk {
namespace {

void Note(const std::string& text) {
    std::fprintf(stderr, "qvk: note: %s\n", text.c_str());
}

// The metadata of a page made to describe the image as written: turned as shown, its own resolution, no
// thumbnail of the picture as it was.
void DescribeOutput(Metadata& metadata) {
    metadata.orientation = 1;
    SetExifOrientation(metadata.exif, 1);
    DropExifThumbnail(metadata.exif);
    if (metadata.resolution) SetExifResolution(metadata.exif, *metadata.resolution);
}

// One page filtered and written. The blur of a whole page streams: rows are decoded as the engine asks for
// them and encoded as they are finished. A region, a turned page and a 16-bit alpha take the whole-image
// path, as the spot filter does (its rings span the image).
void FilterPage(const EngineLibrary& engine, Options& options, int32_t page, int32_t index, int32_t count,
                ImageWriter& writer) {
    const std::string& in = options.files[0];
    std::unique_ptr<RowReader> reader = OpenRowReader(in, page);
    const ReadResult& header = reader->Header();
    if (!header.description.dropped.empty()) Note(in + ": " + header.description.dropped);
    Metadata metadata = header.metadata;
    metadata.pageNumber = index;
    metadata.pageCount = count;
    RunSettings run = options.run;
    const bool sixteenBitAlpha = header.description.hasAlpha && header.description.bitsPerSample == 16;
    if (options.command == Command::Blur && !options.blur.region && metadata.orientation == 1 && !sixteenBitAlpha) {
        if (!options.tileGiven) TileForKernel(options.blur, header.image.width, header.image.height, run);
        DescribeOutput(metadata);
        StreamBlur(engine, *reader, options.blur, run, [&](Rows& rows) { writer.AddPage(rows, metadata); });
        return;
    }
    reader.reset();
    ReadOptions reading;
    reading.page = page;
    Image input = ReadImageFile(in, reading).image;
    TurnAsShown(input, metadata.orientation, metadata.resolution, run.threads);
    DescribeOutput(metadata);
    Image result;
    if (options.command == Command::Blur) {
        if (!options.tileGiven) TileForKernel(options.blur, input.width, input.height, run);
        result = RunBlur(engine, input, options.blur, run);
    } else {
        SpotParameters spot = options.spot;
        if (!options.centreGiven) {
            spot.centreX = input.width / 2;
            spot.centreY = input.height / 2;
        }
        result = RunSpot(engine, input, spot, run);
    }
    if (Interrupted()) throw InterruptedError();
    writer.AddPage(result, metadata);
}

// The engine's own thread count (it reads QVK_THREADS once, at its first call worth sharing out, which is
// after this). A whole image in memory goes to one call, which the engine shares out on `threads` threads.
// A streamed blur keeps its bands of rows, one call each on a thread of its own; their calls find the
// engine's workers busy with the other bands and so mostly run alone (measured: the same time as with one
// engine thread, 6000 x 4000 RGB8 JPEG, 15 threads).
void SetEngineThreads(const Options& options) {
    setenv("QVK_THREADS", std::to_string(options.run.threads).c_str(), 1);
}

// An encoding option that OUT's format does not take is a mistake the user would want to hear of, not a
// setting silently dropped (a TIFF written uncompressed for --compression 9, say).
void CheckEncodingOptions(const Options& options, Format format) {
    const std::string output = std::string(FormatName(format)) + " output";
    if (format != Format::Jpeg && options.quality)
        throw UsageError("--quality applies to JPEG output, not to " + output);
    if (format != Format::Jpeg && options.jpegSampling)
        throw UsageError("--subsampling applies to JPEG output, not to " + output);
    const char* takes = format == Format::Png    ? "PNG output takes a level from 0 to 9"
                        : format == Format::Tiff ? "TIFF output takes none, lzw, deflate, packbits or zstd"
                                                 : "JPEG output takes none (--quality sets its size)";
    if (format != Format::Tiff && options.compression)
        throw UsageError(std::string("--compression none, lzw, deflate, packbits and zstd are for TIFF output; ") +
                         takes);
    if (format != Format::Png && options.pngLevel)
        throw UsageError(std::string("--compression 0 to 9 is a PNG level; ") + takes);
}

}  // namespace

void RunFilter(Options& options) {
    SetEngineThreads(options);
    const std::string& in = options.files[0];
    const std::string& out = options.files[1];
    const Format format = FormatForPath(out);
    CheckEncodingOptions(options, format);
    const EngineLibrary engine(options.library);
    // The header says what the output must hold, before any pixel is read.
    ReadOptions header;
    header.headerOnly = true;
    header.page = options.page.value_or(0);
    const ReadResult first = ReadImageFile(in, header);
    CheckWritable(format, first.image.model, first.description.hasAlpha);
    if (format == Format::Tiff && !options.compression && first.metadata.tiffCompression &&
        !TiffKeptCompression(first.metadata)) {
        Note(in + " is compressed with " + TiffCompressionName(*first.metadata.tiffCompression) +
             ", which qvk does not write; the output is Deflate (--compression picks another)");
    }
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
    writing.quality = options.quality.value_or(95);
    writing.tiffCompression = options.compression;
    writing.pngLevel = options.pngLevel;
    writing.jpegSampling = options.jpegSampling;
    writing.threads = options.run.threads;
    ImageWriter writer(output.File(), format, writing);
    for (size_t i = 0; i < pages.size(); ++i)
        FilterPage(engine, options, pages[i], static_cast<int32_t>(i), static_cast<int32_t>(pages.size()), writer);
    writer.Finish();
    if (Interrupted()) throw InterruptedError();
    output.Commit();
}

}  // namespace qvk
