// Writes the reader fuzzers' seed corpus: small image files of every layout the readers take, made by the
// tool's own writers (every colour model, with and without alpha) and, for what those never write, by
// libpng, libtiff and libjpeg directly: palettes with and without transparency, 1-, 2-, 4- and 16-bit
// samples, Adam7 interlacing, tiles, separate planes, predictors and other compressions, BigTIFF and
// big-endian TIFF, several pages, YCbCr JPEG inside TIFF, progressive and arithmetic-coded JPEG, restart
// markers, chroma subsampling and CMYK with Adobe's marker.
// The command line's seeds take some of those files with options of every kind.
// Usage: qvk_fuzz_seeds_files DIRECTORY (creates DIRECTORY/<Format>Reader/* and DIRECTORY/CommandLine/*).
#include <png.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdio>
// After <cstdio>: libjpeg's header uses FILE without including it.
#include <jpeglib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "ImageFiles.h"

namespace {

namespace fs = std::filesystem;

// Fills both buffers to the sizes the Image constructor gave them, byte by byte, so in a 16-bit
// model one sample is made of two neighbouring pattern bytes. The same arguments give the same
// image, which keeps the corpus reproducible.
qvk::Image Pattern(int32_t width, int32_t height, int32_t model, bool withAlpha) {
    qvk::Image image(width, height, model, withAlpha);
    // The cast keeps the low eight bits: byte 7 is 7 * 37 + 11 = 270, stored as 14. As 37 is odd,
    // the values repeat only after 256 bytes.
    for (size_t i = 0; i < image.pixels.size(); ++i)
        image.pixels[i] = static_cast<uint8_t>(i * 37 + 11);
    // Without alpha the buffer is empty and the loop does nothing. Otherwise the values run 0, 53,
    // 106, 159, 212, then 265 wraps to 9.
    for (size_t i = 0; i < image.alpha.size(); ++i)
        image.alpha[i] = static_cast<uint8_t>(i * 53);
    return image;
}

// Owns the file around the callback: `write` gets an open binary stream and must not close it. An
// existing file is emptied first, but a missing directory is not created, so the directory has to
// exist already.
void WithFile(const fs::path& path, const std::function<void(std::FILE*)>& write) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) throw std::runtime_error("cannot write " + path.string());
    write(file);
    std::fclose(file);
}

// A PNG libpng writes directly: 5 x 3 pixels of `depth` bits, every row the same bytes.
void WritePng(const fs::path& path, int colourType, int depth, bool interlaced, bool transparency) {
    WithFile(path, [&](std::FILE* file) {
        // The null arguments select libpng's own error and warning handlers.
        png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        png_init_io(png, file);
        png_set_IHDR(png, info, 5, 3, depth, colourType, interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_color palette[4] = {{10, 20, 30}, {200, 100, 50}, {0, 255, 0}, {1, 2, 3}};
        // A palette may not have more entries than the depth can index: 1 bit gives min(4, 2) = 2
        // entries, while 2, 4 and 8 bits give all four.
        if (colourType == PNG_COLOR_TYPE_PALETTE) png_set_PLTE(png, info, palette, std::min(4, 1 << depth));
        png_byte alphas[2] = {0, 128};
        png_color_16 transparent{};
        // A palette image takes one alpha per entry, here for the first two, and the entries after
        // them count as opaque. Other colour types take a single transparent colour instead, hence
        // the count of 0. The chunk has to be set before png_write_info, which writes it.
        if (transparency) png_set_tRNS(png, info, alphas, colourType == PNG_COLOR_TYPE_PALETTE ? 2 : 0, &transparent);
        png_write_info(png, info);
        // Palette indices within the palette at any depth (0x1B holds 0, 1, 2, 3 as 2-bit samples, 0x12 holds
        // 1 and 2 as 4-bit samples).
        const png_byte paletteFill = depth == 8 ? 0x02 : depth == 4 ? 0x12 : depth == 2 ? 0x1B : 0x5A;
        // At 1 bit, 0x5A is fine for a palette too, as each bit is 0 or 1 and the palette has two
        // entries. For the other colour types any byte is a valid sample.
        const png_byte fill = colourType != PNG_COLOR_TYPE_PALETTE ? 0x5A : paletteFill;
        // Room for the widest row: 5 pixels of four 16-bit samples, 8 bytes each, make 40 bytes.
        // Narrower layouts use only the start of it.
        std::vector<png_byte> row(5 * 8, fill);
        // For Adam7 libpng answers 7 and then expects the complete image once per pass, picking
        // out the pixels of that pass itself. The three rows are therefore handed over 21 times.
        const int passes = interlaced ? png_set_interlace_handling(png) : 1;
        for (int pass = 0; pass < passes; ++pass)
            for (int y = 0; y < 3; ++y)
                png_write_row(png, row.data());
        png_write_end(png, nullptr);
        png_destroy_write_struct(&png, &info);
    });
}

// TiffSeeds fills this by position, so the order of the fields is part of its table: a field
// inserted in the middle would shift the values after it. The first three have no default and must
// be given.
struct TiffLayout {
    uint16_t photometric, bits, samples;
    bool tiled = false, separate = false;
    uint16_t compression = COMPRESSION_NONE;
    const char* mode = "w";  // "w8": BigTIFF, "wb": big-endian
    bool predictor = false;  // horizontal differencing
    // Every page repeats the same layout and content.
    int pages = 1;
};

// A TIFF page libtiff writes directly: 19 x 17 pixels (tiles of 16 x 16), bytes of a fixed pattern. JPEG
// compression of YCbCr takes RGB rows and subsamples them itself.
void WriteTiffPage(TIFF* tiff, const TiffLayout& l) {
    const uint32_t width = 19, height = 17;

    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, l.bits);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, l.samples);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, l.photometric);
    // Has to come before the predictor and JPEG tags below: libtiff knows those only once the
    // codec they belong to has been chosen.
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, l.compression);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, l.separate ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    if (l.predictor) TIFFSetField(tiff, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    const bool jpeg = l.compression == COMPRESSION_JPEG;
    if (jpeg) {
        TIFFSetField(tiff, TIFFTAG_JPEGQUALITY, 75);
        // Makes the codec accept plain RGB rows. It also changes the sizes TIFFTileSize and
        // TIFFScanlineSize report, so it must be set before either buffer is allocated.
        if (l.photometric == PHOTOMETRIC_YCBCR) TIFFSetField(tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    }
    // A fourth sample in RGB has to be declared, here as premultiplied alpha. CMYK also has four
    // samples, but all of them are inks, so the photometric is tested as well. The count of 1 fits
    // four samples, the most the table uses.
    if (l.samples > 3 && l.photometric == PHOTOMETRIC_RGB) {
        const uint16_t kinds[1] = {EXTRASAMPLE_ASSOCALPHA};
        TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, kinds);
    }
    // One entry per sample value, the length libtiff reads for each channel: 16 entries for 4
    // bits, 256 for 8. Values wrap at 16 bits, so entry 15 is 61485 and entry 16 is 65584 - 65536
    // = 48.
    std::vector<uint16_t> map(size_t{1} << l.bits);
    for (size_t i = 0; i < map.size(); ++i)
        map[i] = static_cast<uint16_t>(i * 4099);
    // The same array serves red, green and blue, so the palette is all greys. libtiff copies it,
    // which matters because the directory is written after this function has returned.
    if (l.photometric == PHOTOMETRIC_PALETTE) TIFFSetField(tiff, TIFFTAG_COLORMAP, map.data(), map.data(), map.data());
    // Separate planes hold one sample each and are written one after the other; contiguous data
    // counts as a single plane.
    const int planes = l.separate ? l.samples : 1;
    if (l.tiled) {
        // TIFF requires tile sides to be multiples of 16.
        TIFFSetField(tiff, TIFFTAG_TILEWIDTH, 16);
        TIFFSetField(tiff, TIFFTAG_TILELENGTH, 16);
        std::vector<uint8_t> tile(static_cast<size_t>(TIFFTileSize(tiff)), 0x3C);
        // 19 x 17 pixels take two tiles across and two down, so four per plane. The right-hand
        // tiles hold only 3 image columns and the lower ones a single row; the rest is padding,
        // still written in full.
        for (int plane = 0; plane < planes; ++plane)
            for (uint32_t top = 0; top < height; top += 16)
                for (uint32_t left = 0; left < width; left += 16)
                    TIFFWriteTile(tiff, tile.data(), left, top, 0, static_cast<uint16_t>(plane));
    } else {
        // The height is no multiple of either value, so the last strip is short: 17 rows make
        // strips of 5, 5, 5 and 2, or 16 and 1 with JPEG.
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, jpeg ? 16 : 5);  // JPEG strips hold whole blocks
        // The size follows from the tags and covers one plane: 19 pixels of 1 bit take 3 bytes,
        // and of 4 bits 10 bytes.
        std::vector<uint8_t> row(static_cast<size_t>(TIFFScanlineSize(tiff)), 0xC3);
        for (size_t i = 0; i < row.size(); ++i)
            row[i] = static_cast<uint8_t>(0xC3 + i * 7);
        // All rows of a plane go out before the next plane starts, as libtiff expects scanlines in
        // order within a strip.
        for (int plane = 0; plane < planes; ++plane)
            for (uint32_t y = 0; y < height; ++y)
                TIFFWriteScanline(tiff, row.data(), y, static_cast<uint16_t>(plane));
    }
}

void WriteTiff(const fs::path& path, const TiffLayout& l) {
    TIFF* tiff = TIFFOpen(path.c_str(), l.mode);
    for (int page = 0; page < l.pages; ++page) {
        // TIFFWriteDirectory finishes the page and starts an empty directory, so all tags are set
        // again for each page.
        WriteTiffPage(tiff, l);
        TIFFWriteDirectory(tiff);
    }
    TIFFClose(tiff);
}

// The defaults describe RGB input stored as YCbCr with chroma halved both ways. Zero in either
// restart field means no restarts by that measure.
struct JpegLayout {
    int components = 3;
    J_COLOR_SPACE input = JCS_RGB, stored = JCS_YCbCr;
    bool progressive = false, arithmetic = false, optimised = false;
    unsigned restartInterval = 0;  // in blocks
    // When above zero, libjpeg uses this in place of restartInterval.
    int restartRows = 0;           // in rows of blocks
    int lumaSampling = 2;          // horizontal and vertical factor of the first component
    bool adobeMarker = false;
};

// A JPEG libjpeg writes directly: 21 x 13 pixels (no whole number of blocks), a gradient.
void WriteJpeg(const fs::path& path, const JpegLayout& l) {
    WithFile(path, [&](std::FILE* file) {
        jpeg_compress_struct info;
        jpeg_error_mgr errors;
        // The error manager must be in place before jpeg_create_compress, which can already report
        // errors through it. The standard one prints the message and exits the program.
        info.err = jpeg_std_error(&errors);
        jpeg_create_compress(&info);
        jpeg_stdio_dest(&info, file);
        info.image_width = 21;
        info.image_height = 13;
        info.input_components = l.components;
        info.in_color_space = l.input;
        jpeg_set_defaults(&info);
        // Follows jpeg_set_defaults, which picks a colour space of its own. This call also resets
        // the sampling factors and the marker flags, so those are assigned only afterwards.
        jpeg_set_colorspace(&info, l.stored);
        jpeg_set_quality(&info, 85, TRUE);
        // Only the first component changes; the others keep what jpeg_set_colorspace gave them. In
        // CMYK those are 1, so a factor of 2 stores the other three inks at half resolution.
        info.comp_info[0].h_samp_factor = info.comp_info[0].v_samp_factor = l.lumaSampling;
        info.arith_code = l.arithmetic;
        info.optimize_coding = l.optimised;
        info.restart_interval = l.restartInterval;
        info.restart_in_rows = l.restartRows;
        // Overrides the choice jpeg_set_colorspace made, which turns the marker on for RGB, CMYK
        // and YCCK. RGB stored without it is still recognisable by its component identifiers, the
        // letters R, G and B.
        info.write_Adobe_marker = l.adobeMarker;
        // Builds the scan script from the component count and stored colour space, so both must be
        // final by now.
        if (l.progressive) jpeg_simple_progression(&info);
        jpeg_start_compress(&info, TRUE);
        std::vector<JSAMPLE> row(21 * static_cast<size_t>(l.components));
        // jpeg_write_scanlines advances next_scanline, which is both the loop's counter and the
        // row number in the gradient: byte 3 of row 1 is 3 * 11 + 17 = 50.
        while (info.next_scanline < info.image_height) {
            for (size_t i = 0; i < row.size(); ++i)
                row[i] = static_cast<JSAMPLE>(i * 11 + info.next_scanline * 17);
            JSAMPROW rows[1] = {row.data()};
            jpeg_write_scanlines(&info, rows, 1);
        }
        // Flushes the remaining data into the stream, so it has to happen before WithFile closes
        // it.
        jpeg_finish_compress(&info);
        jpeg_destroy_compress(&info);
    });
}

void PngSeeds(const fs::path& directory) {
    // The file name carries the model's numeric value, and CommandLineSeeds opens some of these
    // files by that name. Changing the numbering or the naming means changing its list too.
    for (int32_t model : {qvk::kGray8, qvk::kGray16, qvk::kRgb8, qvk::kRgb16})
        for (bool alpha : {false, true})
            WithFile(directory / ("tool-" + std::to_string(model) + (alpha ? "-alpha" : "") + ".png"),
                     [&](std::FILE* file) { qvk::WritePng(file, Pattern(7, 4, model, alpha)); });
    struct PngLayout {
        const char* name;
        int colourType, depth;
        bool interlaced, transparency;
    };
    // Each depth must be one PNG allows for its colour type: below 8 bits only palette and gray.
    // Transparency is set only for types without an alpha channel, as PNG forbids the chunk for
    // the others.
    const PngLayout layouts[] = {
        {"palette-transparent.png", PNG_COLOR_TYPE_PALETTE, 8, false, true},
        {"palette-2bit-interlaced.png", PNG_COLOR_TYPE_PALETTE, 2, true, false},
        {"palette-1bit-transparent.png", PNG_COLOR_TYPE_PALETTE, 1, false, true},
        {"palette-4bit-interlaced-transparent.png", PNG_COLOR_TYPE_PALETTE, 4, true, true},
        {"gray-1bit.png", PNG_COLOR_TYPE_GRAY, 1, false, false},
        {"gray-4bit-transparent.png", PNG_COLOR_TYPE_GRAY, 4, false, true},
        {"gray16-interlaced-transparent.png", PNG_COLOR_TYPE_GRAY, 16, true, true},
        {"gray-alpha-8-interlaced.png", PNG_COLOR_TYPE_GRAY_ALPHA, 8, true, false},
        {"gray-alpha-16.png", PNG_COLOR_TYPE_GRAY_ALPHA, 16, false, false},
        {"rgb-interlaced-transparent.png", PNG_COLOR_TYPE_RGB, 8, true, true},
        {"rgb16-transparent.png", PNG_COLOR_TYPE_RGB, 16, false, true},
        {"rgba16-interlaced.png", PNG_COLOR_TYPE_RGB_ALPHA, 16, true, false},
    };
    for (const PngLayout& l : layouts)
        WritePng(directory / l.name, l.colourType, l.depth, l.interlaced, l.transparency);
}

void TiffSeeds(const fs::path& directory) {
    for (int32_t model : {qvk::kGray8, qvk::kRgb8, qvk::kLab8, qvk::kCmyk8, qvk::kGray16, qvk::kRgb16, qvk::kCmyk16})
        for (bool alpha : {false, true})
            WithFile(directory / ("tool-" + std::to_string(model) + (alpha ? "-alpha" : "") + ".tif"),
                     [&](std::FILE* file) { qvk::WriteTiff(file, Pattern(6, 5, model, alpha)); });
    // Fields left out take TiffLayout's defaults, but one further along needs all those before it
    // spelled out, hence the false values. YCbCr appears only with JPEG, where the codec does the
    // conversion from RGB, and the predictor only with LZW and deflate, which support it.
    const std::pair<const char*, TiffLayout> layouts[] = {
        {"rgb16-tiled.tif", {PHOTOMETRIC_RGB, 16, 3, true}},
        {"rgba8-separate.tif", {PHOTOMETRIC_RGB, 8, 4, false, true}},
        {"cmyk8-tiled-separate-lzw.tif", {PHOTOMETRIC_SEPARATED, 8, 4, true, true, COMPRESSION_LZW}},
        {"palette4.tif", {PHOTOMETRIC_PALETTE, 4, 1}},
        {"palette8-packbits.tif", {PHOTOMETRIC_PALETTE, 8, 1, false, false, COMPRESSION_PACKBITS}},
        {"miniswhite1.tif", {PHOTOMETRIC_MINISWHITE, 1, 1}},
        {"gray2.tif", {PHOTOMETRIC_MINISBLACK, 2, 1}},
        {"lab8-deflate.tif", {PHOTOMETRIC_CIELAB, 8, 3, false, false, COMPRESSION_ADOBE_DEFLATE}},
        {"rgb8-ycbcr-jpeg.tif", {PHOTOMETRIC_YCBCR, 8, 3, false, false, COMPRESSION_JPEG}},
        {"rgb8-ycbcr-jpeg-tiled.tif", {PHOTOMETRIC_YCBCR, 8, 3, true, false, COMPRESSION_JPEG}},
        {"gray8-jpeg.tif", {PHOTOMETRIC_MINISBLACK, 8, 1, false, false, COMPRESSION_JPEG}},
        {"rgb8-bigtiff.tif", {PHOTOMETRIC_RGB, 8, 3, false, false, COMPRESSION_NONE, "w8"}},
        {"cmyk16-bigtiff-tiled-lzw.tif", {PHOTOMETRIC_SEPARATED, 16, 4, true, false, COMPRESSION_LZW, "w8"}},
        {"rgb16-big-endian-separate.tif", {PHOTOMETRIC_RGB, 16, 3, false, true, COMPRESSION_NONE, "wb"}},
        {"rgb8-lzw-predictor.tif", {PHOTOMETRIC_RGB, 8, 3, false, false, COMPRESSION_LZW, "w", true}},
        {"gray16-deflate-predictor-tiled.tif",
         {PHOTOMETRIC_MINISBLACK, 16, 1, true, false, COMPRESSION_ADOBE_DEFLATE, "w", true}},
        {"rgba16-separate-tiled.tif", {PHOTOMETRIC_RGB, 16, 4, true, true}},
        {"gray8-two-pages.tif", {PHOTOMETRIC_MINISBLACK, 8, 1, false, false, COMPRESSION_PACKBITS, "w", false, 2}},
    };
    for (const auto& [name, layout] : layouts)
        WriteTiff(directory / name, layout);
}

void JpegSeeds(const fs::path& directory) {
    for (int32_t model : {qvk::kGray8, qvk::kRgb8, qvk::kCmyk8})
        WithFile(directory / ("tool-" + std::to_string(model) + ".jpg"),
                 [&](std::FILE* file) { qvk::WriteJpeg(file, Pattern(9, 8, model, false), 80); });
    // Component count, both colour spaces and the sampling factor belong together: one component
    // cannot be RGB or YCbCr.
    JpegLayout gray;
    gray.components = 1;
    gray.input = gray.stored = JCS_GRAYSCALE;
    gray.lumaSampling = 1;
    // libjpeg converts the CMYK input to YCCK itself. A decoder needs Adobe's marker to tell the
    // two apart, since four components without it are taken for CMYK.
    JpegLayout cmyk;
    cmyk.components = 4;
    cmyk.input = JCS_CMYK;
    cmyk.stored = JCS_YCCK;
    cmyk.adobeMarker = true;
    // Takes the layout by value, so `gray` and `cmyk` stay unchanged and can serve as the base of
    // several entries.
    const auto with = [](JpegLayout l, auto change) {
        change(l);
        return l;
    };
    // Restart intervals count coding units of the scan. The gray image is 3 x 2 blocks, so an
    // interval of 1 puts five markers between its six blocks.
    const std::pair<const char*, JpegLayout> layouts[] = {
        {"rgb-420.jpg", {}},
        {"rgb-444-progressive.jpg",
         with(JpegLayout{}, [](JpegLayout& l) { l.lumaSampling = 1, l.progressive = true; })},
        {"rgb-420-progressive-restarts.jpg",
         with(JpegLayout{}, [](JpegLayout& l) { l.progressive = true, l.restartInterval = 2; })},
        {"rgb-420-restart-rows.jpg", with(JpegLayout{}, [](JpegLayout& l) { l.restartRows = 1; })},
        {"rgb-arithmetic.jpg", with(JpegLayout{}, [](JpegLayout& l) { l.arithmetic = true; })},
        {"rgb-progressive-arithmetic.jpg",
         with(JpegLayout{}, [](JpegLayout& l) { l.arithmetic = true, l.progressive = true; })},
        {"rgb-stored-rgb-optimised.jpg",
         with(JpegLayout{}, [](JpegLayout& l) { l.stored = JCS_RGB, l.lumaSampling = 1, l.optimised = true; })},
        {"gray-progressive.jpg", with(gray, [](JpegLayout& l) { l.progressive = true; })},
        {"gray-restarts.jpg", with(gray, [](JpegLayout& l) { l.restartInterval = 1; })},
        {"ycck-adobe.jpg", cmyk},
        {"cmyk-adobe-progressive.jpg", with(cmyk, [](JpegLayout& l) { l.stored = JCS_CMYK, l.progressive = true; })},
    };
    for (const auto& [name, layout] : layouts)
        WriteJpeg(directory / name, layout);
}

// The command line's seeds: a command byte (even: blur, odd: spot), the arguments one a line, a NUL byte,
// then an input file written by the readers' seeds, `files` of them (see CommandLineFuzzer.cpp).
void CommandLineSeeds(const fs::path& directory, const fs::path& files) {
    const std::pair<char, const char*> commands[] = {
        {0, "--sigma\n2\n@in\n@out.png"},
        {0, "--sigma\n1.5\n--threads\n3\n--tile\n16x8\n@in\n@out.tif"},
        {0, "--sigma=3\n--grow\n--quality\n50\n@in\n@out.jpg"},
        {0, "--sigma\n2\n--region\n1,1,3,2\n--no-edge-renormalise\n@in\n@out.tiff"},
        {0, "--sigma\n0.5\n--kernel-size\n9\n--library\n@engine\n@in\n@out.PNG"},
        {0, "--sigma\n400\n--tile\n4x4\n--threads\n2\n@in\n@out.tif"},
        {0, "--library\nnot-a-library\n--sigma\n1\n@in\n@out.png"},
        {0, "--sigma\n1\n@in\n@in"},
        {1, "--spot-size\n30\n--sharpness\n4\n@in\n@out.png"},
        {1, "--spot-size\n20\n--sharpness\n1\n--darkening\n-40\n--centre\n-5,3\n@in\n@out.tif"},
    };
    // Paths relative to `files`, spelled as the readers' seeds name them. A file that cannot be
    // opened reads as empty and stops nothing, so a renamed seed has to be renamed here as well.
    const char* inputs[] = {"PngReader/tool-3.png", "PngReader/tool-3-alpha.png", "TiffReader/tool-8-alpha.tif",
                            "JpegReader/tool-5.jpg", "TiffReader/rgb8-ycbcr-jpeg.tif"};
    // Counts on across commands: the first spot command, ninth in the list, starts at seed-41.
    int number = 0;
    for (const auto& [command, arguments] : commands)
        for (const char* input : inputs) {
            std::ifstream in(files / input, std::ios::binary);
            const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            std::ofstream out(directory / ("seed-" + std::to_string(++number)), std::ios::binary);
            // The command goes out as a raw byte, not a digit. The arguments end at their own
            // terminator, which is not written, so the separator is added by hand. The content is
            // written by its length and may contain NUL bytes itself.
            out << command << arguments << '\0' << content;
        }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]);
        return 2;
    }
    const std::pair<const char*, std::function<void(const fs::path&)>> targets[] = {
        {"PngReader", PngSeeds}, {"TiffReader", TiffSeeds}, {"JpegReader", JpegSeeds}};
    for (const auto& [name, write] : targets) {
        const fs::path directory = fs::path(argv[1]) / name;
        // Also creates DIRECTORY itself when needed and accepts one that exists, so the tool can
        // be run again over an old corpus.
        fs::create_directories(directory);
        write(directory);
    }
    const fs::path commandLine = fs::path(argv[1]) / "CommandLine";
    fs::create_directories(commandLine);
    // Runs after the loop because it reads back files the loop has written; argv[1] is the root
    // they lie under.
    CommandLineSeeds(commandLine, argv[1]);
    return 0;
}
