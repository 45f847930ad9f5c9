// Writes the reader fuzzers' seed corpus: small image files of every layout the readers take, made by the
// tool's own writers (every colour model, with and without alpha) and, for what those never write, by
// libpng and libtiff directly (palettes, 1-, 2- and 4-bit samples, interlacing, tiles, separate planes,
// other compressions). Usage: qvk_fuzz_seeds_files DIRECTORY (creates DIRECTORY/<Format>Reader/*).
#include <png.h>
#include <tiffio.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "ImageFiles.h"

namespace {

namespace fs = std::filesystem;

qvk::Image Pattern(int32_t width, int32_t height, int32_t model, bool withAlpha) {
    qvk::Image image(width, height, model, withAlpha);
    for (size_t i = 0; i < image.pixels.size(); ++i)
        image.pixels[i] = static_cast<uint8_t>(i * 37 + 11);
    for (size_t i = 0; i < image.alpha.size(); ++i)
        image.alpha[i] = static_cast<uint8_t>(i * 53);
    return image;
}

void WithFile(const fs::path& path, const std::function<void(std::FILE*)>& write) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) throw std::runtime_error("cannot write " + path.string());
    write(file);
    std::fclose(file);
}

// A PNG libpng writes directly: 5 x 3 pixels of `depth` bits, every row the same bytes.
void WritePng(const fs::path& path, int colourType, int depth, bool interlaced, bool transparency) {
    WithFile(path, [&](std::FILE* file) {
        png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        png_init_io(png, file);
        png_set_IHDR(png, info, 5, 3, depth, colourType, interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_color palette[4] = {{10, 20, 30}, {200, 100, 50}, {0, 255, 0}, {1, 2, 3}};
        if (colourType == PNG_COLOR_TYPE_PALETTE) png_set_PLTE(png, info, palette, 4);
        png_byte alphas[2] = {0, 128};
        png_color_16 transparent{};
        if (transparency) png_set_tRNS(png, info, alphas, colourType == PNG_COLOR_TYPE_PALETTE ? 2 : 0, &transparent);
        png_write_info(png, info);
        // Palette indices 0 to 3 at any depth (0x1B holds 0, 1, 2, 3 as 2-bit samples).
        const png_byte fill = colourType != PNG_COLOR_TYPE_PALETTE ? 0x5A : depth == 8 ? 0x02 : 0x1B;
        std::vector<png_byte> row(5 * 8, fill);
        const int passes = interlaced ? png_set_interlace_handling(png) : 1;
        for (int pass = 0; pass < passes; ++pass)
            for (int y = 0; y < 3; ++y)
                png_write_row(png, row.data());
        png_write_end(png, nullptr);
        png_destroy_write_struct(&png, &info);
    });
}

struct TiffLayout {
    uint16_t photometric, bits, samples;
    bool tiled = false, separate = false;
    uint16_t compression = COMPRESSION_NONE;
};

// A TIFF libtiff writes directly: 19 x 17 pixels (tiles of 16 x 16), bytes of a fixed pattern.
void WriteTiff(const fs::path& path, const TiffLayout& l) {
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    const uint32_t width = 19, height = 17;
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, l.bits);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, l.samples);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, l.photometric);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, l.compression);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, l.separate ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    if (l.samples > 3 && l.photometric == PHOTOMETRIC_RGB) {
        const uint16_t kinds[1] = {EXTRASAMPLE_ASSOCALPHA};
        TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, kinds);
    }
    std::vector<uint16_t> map(size_t{1} << l.bits);
    for (size_t i = 0; i < map.size(); ++i)
        map[i] = static_cast<uint16_t>(i * 4099);
    if (l.photometric == PHOTOMETRIC_PALETTE) TIFFSetField(tiff, TIFFTAG_COLORMAP, map.data(), map.data(), map.data());
    const int planes = l.separate ? l.samples : 1;
    if (l.tiled) {
        TIFFSetField(tiff, TIFFTAG_TILEWIDTH, 16);
        TIFFSetField(tiff, TIFFTAG_TILELENGTH, 16);
        std::vector<uint8_t> tile(static_cast<size_t>(TIFFTileSize(tiff)), 0x3C);
        for (int plane = 0; plane < planes; ++plane)
            for (uint32_t top = 0; top < height; top += 16)
                for (uint32_t left = 0; left < width; left += 16)
                    TIFFWriteTile(tiff, tile.data(), left, top, 0, static_cast<uint16_t>(plane));
    } else {
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 5);
        std::vector<uint8_t> row(static_cast<size_t>(TIFFScanlineSize(tiff)), 0xC3);
        for (int plane = 0; plane < planes; ++plane)
            for (uint32_t y = 0; y < height; ++y)
                TIFFWriteScanline(tiff, row.data(), y, static_cast<uint16_t>(plane));
    }
    TIFFClose(tiff);
}

void PngSeeds(const fs::path& directory) {
    for (int32_t model : {qvk::kGray8, qvk::kGray16, qvk::kRgb8, qvk::kRgb16})
        for (bool alpha : {false, true})
            WithFile(directory / ("tool-" + std::to_string(model) + (alpha ? "-alpha" : "") + ".png"),
                     [&](std::FILE* file) { qvk::WritePng(file, Pattern(7, 4, model, alpha)); });
    WritePng(directory / "palette-transparent.png", PNG_COLOR_TYPE_PALETTE, 8, false, true);
    WritePng(directory / "palette-2bit-interlaced.png", PNG_COLOR_TYPE_PALETTE, 2, true, false);
    WritePng(directory / "gray-1bit.png", PNG_COLOR_TYPE_GRAY, 1, false, false);
    WritePng(directory / "gray-4bit-transparent.png", PNG_COLOR_TYPE_GRAY, 4, false, true);
    WritePng(directory / "rgb-interlaced-transparent.png", PNG_COLOR_TYPE_RGB, 8, true, true);
    WritePng(directory / "gray-alpha-16.png", PNG_COLOR_TYPE_GRAY_ALPHA, 16, false, false);
}

void TiffSeeds(const fs::path& directory) {
    for (int32_t model : {qvk::kGray8, qvk::kRgb8, qvk::kLab8, qvk::kCmyk8, qvk::kGray16, qvk::kRgb16, qvk::kCmyk16})
        for (bool alpha : {false, true})
            WithFile(directory / ("tool-" + std::to_string(model) + (alpha ? "-alpha" : "") + ".tif"),
                     [&](std::FILE* file) { qvk::WriteTiff(file, Pattern(6, 5, model, alpha)); });
    const std::pair<const char*, TiffLayout> layouts[] = {
        {"rgb16-tiled.tif", {PHOTOMETRIC_RGB, 16, 3, true}},
        {"rgba8-separate.tif", {PHOTOMETRIC_RGB, 8, 4, false, true}},
        {"cmyk8-tiled-separate-lzw.tif", {PHOTOMETRIC_SEPARATED, 8, 4, true, true, COMPRESSION_LZW}},
        {"palette4.tif", {PHOTOMETRIC_PALETTE, 4, 1}},
        {"palette8-packbits.tif", {PHOTOMETRIC_PALETTE, 8, 1, false, false, COMPRESSION_PACKBITS}},
        {"miniswhite1.tif", {PHOTOMETRIC_MINISWHITE, 1, 1}},
        {"gray2.tif", {PHOTOMETRIC_MINISBLACK, 2, 1}},
        {"lab8-deflate.tif", {PHOTOMETRIC_CIELAB, 8, 3, false, false, COMPRESSION_ADOBE_DEFLATE}},
    };
    for (const auto& [name, layout] : layouts)
        WriteTiff(directory / name, layout);
}

void JpegSeeds(const fs::path& directory) {
    for (int32_t model : {qvk::kGray8, qvk::kRgb8, qvk::kCmyk8})
        WithFile(directory / ("tool-" + std::to_string(model) + ".jpg"),
                 [&](std::FILE* file) { qvk::WriteJpeg(file, Pattern(9, 8, model, false), 80); });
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
        fs::create_directories(directory);
        write(directory);
    }
    return 0;
}
