// qvk on files written by other programs (ImageMagick, libtiff's tools, cjpeg, exiftool), its outputs read
// back by those programs: the colour profile, resolution, EXIF, PNG chunks, orientation, 16-bit alpha, extra
// samples, pages and compression survive the filter.
#include <gtest/gtest.h>
#include <valgrind/valgrind.h>
#include <zlib.h>

#include <csignal>
#include <filesystem>
#include <map>

#include "CliSupport.h"

namespace qvkcli {
namespace {

class RealFiles : public ::testing::Test {
protected:
    RunResult Qvk(const std::vector<std::string>& arguments) { return RunProgram(QVK_CLI, arguments, dir.Path()); }
    void QvkOk(const std::vector<std::string>& arguments) {
        const RunResult result = Qvk(arguments);
        ASSERT_EQ(result.status, 0) << result.err;
    }
    // A program from /usr/bin that must succeed; its standard output.
    std::string Tool(const std::string& name, const std::vector<std::string>& arguments) {
        const RunResult result = RunProgram("/usr/bin/" + name, arguments, dir.Path());
        EXPECT_EQ(result.status, 0) << name << ": " << result.err;
        return result.out;
    }
    // One tag as exiftool prints it with -s3 (the value alone); empty when absent.
    std::string Exif(const std::string& file, const std::string& tag, bool numeric = false) {
        std::vector<std::string> arguments = {"-q", "-q", "-s3", "-" + tag, file};
        if (numeric) arguments.insert(arguments.begin(), "-n");
        std::string value = Tool("exiftool", arguments);
        while (!value.empty() && (value.back() == '\n' || value.back() == '\r'))
            value.pop_back();
        return value;
    }
    std::string Identify(const std::string& format, const std::string& file) {
        return Tool("identify", {"-format", format, file});
    }
    // The pixels of two files as ImageMagick decodes them, compared exactly; "0" when equal.
    std::string Differing(const std::string& a, const std::string& b) {
        const RunResult result = RunProgram("/usr/bin/compare", {"-metric", "AE", a, b, "null:"}, dir.Path());
        return result.err;
    }

    ScratchDirectory dir;
};

std::string BigEndian(uint32_t value) {
    return {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
            static_cast<char>(value)};
}

// A small but well-formed ICC profile, as strict readers (libpng) want it: a version 2 header with the D50
// illuminant and one 'desc' tag, its length a multiple of 4.
std::string MakeProfile(const std::string& description) {
    std::string tag = "desc" + std::string(4, '\0') + BigEndian(static_cast<uint32_t>(description.size() + 1)) +
                      description + std::string(1 + 78, '\0');  // the empty Unicode and ScriptCode parts
    tag.resize((tag.size() + 3) / 4 * 4, '\0');
    std::string header(128, '\0');
    header.replace(0, 4, BigEndian(static_cast<uint32_t>(128 + 4 + 12 + tag.size())));
    header.replace(4, 4, "none");
    header[8] = 2;
    header[9] = 0x10;
    header.replace(12, 12, "mntrRGB XYZ ");
    header.replace(36, 4, "acsp");
    header.replace(68, 12, BigEndian(0xF6D6) + BigEndian(0x10000) + BigEndian(0xD32D));
    return header + BigEndian(1) + "desc" + BigEndian(144) + BigEndian(static_cast<uint32_t>(tag.size())) + tag;
}

// A PNG chunk: length, type, data and CRC.
std::string Chunk(const std::string& type, const std::string& data) {
    const std::string body = type + data;
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
    return BigEndian(static_cast<uint32_t>(data.size())) + body + BigEndian(static_cast<uint32_t>(crc));
}

// --- metadata -----------------------------------------------------------------------------------------------

struct MetadataCase {
    const char* input;
    const char* output;
    // The resolution only in the EXIF block, as cameras write it: no JFIF density, no pHYs chunk.
    bool exifResolution = false;
};

const MetadataCase kMetadataCases[] = {
    {"in.jpg", "out.jpg"},       {"in.jpg", "out.png"},       {"in.jpg", "out.tif"},       {"in.png", "out.png"},
    {"in.png", "out.jpg"},       {"in.png", "out.tif"},       {"in.tif", "out.tif"},       {"in.tif", "out.png"},
    {"in.jpg", "out.tif", true}, {"in.jpg", "out.png", true}, {"in.png", "out.jpg", true},
};

class Metadata : public RealFiles, public ::testing::WithParamInterface<MetadataCase> {};

TEST_P(Metadata, ProfileResolutionAndExifAreCarriedOver) {
    const MetadataCase& c = GetParam();
    const std::string profile = MakeProfile("Test profile for qvk");
    WriteBytes(dir / "p.icc", profile);
    Tool("convert", {"-size", "48x32", "plasma:", "-density", "300", "-units", "PixelsPerInch", dir / c.input});
    Tool("exiftool", {"-q", "-overwrite_original", "-icc_profile<=" + dir / "p.icc", "-EXIF:Artist=Somebody",
                      "-XMP-dc:Creator=Jane Doe", dir / c.input});
    const bool jpegToJpeg = std::string(c.input) == "in.jpg" && std::string(c.output) == "out.jpg";
    if (jpegToJpeg)
        Tool("exiftool", {"-q", "-overwrite_original", "-IPTC:Keywords=kept", "-Comment=a note", dir / c.input});
    if (c.exifResolution) {
        Tool("exiftool", {"-q", "-overwrite_original", "-JFIF:all=", "-PNG-pHYs:all=", "-EXIF:XResolution=300",
                          "-EXIF:YResolution=300", "-EXIF:ResolutionUnit=inches", dir / c.input});
        ASSERT_EQ(Exif(dir / c.input, "JFIF:XResolution") + Exif(dir / c.input, "PNG-pHYs:PixelsPerUnitX"), "");
    }
    QvkOk({"blur", dir / c.input, dir / c.output, "--sigma", "1.5"});
    const std::string out = dir / c.output;

    Tool("exiftool", {"-q", "-b", "-icc_profile", "-w", "%d%f.out.icc", out});
    EXPECT_EQ(ReadBytes(dir / "out.out.icc"), profile);
    const RunResult info = Qvk({"info", out});
    EXPECT_NE(info.out.find("colour profile: Test profile for qvk (" + std::to_string(profile.size()) + " bytes)"),
              std::string::npos)
        << info.out;
    // ImageMagick gives the resolution in the file's own unit; PNG's is per centimetre.
    const std::string unit = Identify("%U", out);
    const double perInch = unit == "PixelsPerCentimeter" ? 2.54 : 1;
    EXPECT_NEAR(std::stod(Identify("%x", out)) * perInch, 300, 0.5) << unit;
    EXPECT_NEAR(std::stod(Identify("%y", out)) * perInch, 300, 0.5) << unit;
    // EXIF goes into every output: JPEG's APP1, PNG's eXIf, TIFF's own tags; XMP too, once.
    EXPECT_EQ(Exif(out, "EXIF:Artist"), "Somebody");
    EXPECT_EQ(Exif(out, "XMP-dc:Creator"), "Jane Doe");
    EXPECT_EQ(Tool("exiftool", {"-a", "-s3", "-XMP-dc:Creator", out}), "Jane Doe\n");
    if (jpegToJpeg) {
        EXPECT_EQ(Exif(out, "IPTC:Keywords"), "kept");
        EXPECT_EQ(Exif(out, "File:Comment"), "a note");
    }
}

INSTANTIATE_TEST_SUITE_P(Table, Metadata, ::testing::ValuesIn(kMetadataCases),
                         [](const ::testing::TestParamInfo<MetadataCase>& info) {
                             return std::string(info.param.input).substr(3) + "_to_" +
                                    std::string(info.param.output).substr(4) +
                                    (info.param.exifResolution ? "_exif_resolution" : "");
                         });

// Camera data written by exiftool crosses formats: the first directory's Make and Model, the EXIF
// sub-directory's DateTimeOriginal and ExposureTime, and its pixel size, made that of the image written.
struct CameraCase {
    const char* input;
    const char* output;
    std::vector<std::string> options;  // qvk's
    const char* orientation;           // the input's
    const char* size;                  // the output's, as ImageMagick reads it
};

const CameraCase kCameraCases[] = {
    {"in.jpg", "out.tif", {}, "1", "48x32"},         {"in.tif", "out.jpg", {}, "1", "48x32"},
    {"in.tif", "out.png", {}, "1", "48x32"},         {"in.tif", "out.tif", {}, "1", "48x32"},
    {"in.png", "out.tif", {}, "1", "48x32"},         {"in.jpg", "out.tif", {"--grow"}, "1", "58x42"},
    {"in.tif", "out.jpg", {"--grow"}, "1", "58x42"}, {"in.jpg", "out.png", {"--grow"}, "1", "58x42"},
    {"in.jpg", "out.jpg", {}, "6", "32x48"},         {"in.tif", "out.jpg", {"--grow"}, "8", "42x58"},
};

class CameraExif : public RealFiles, public ::testing::WithParamInterface<CameraCase> {};

TEST_P(CameraExif, CameraTagsSurviveAndThePixelSizeIsTheWrittenImages) {
    const CameraCase& c = GetParam();
    Tool("convert", {"-size", "48x32", "plasma:", "-depth", "8", dir / c.input});
    Tool("exiftool", {"-q", "-overwrite_original", "-n", "-Make=Acme Optics", "-Model=Snapper 9",
                      "-DateTimeOriginal=2024:05:06 07:08:09", "-ExposureTime=0.0166666666", "-ExifImageWidth=48",
                      "-ExifImageHeight=32", std::string("-Orientation=") + c.orientation, dir / c.input});
    // A camera's thumbnail shows the picture unfiltered and unturned: it is not carried.
    const bool jpegInput = std::string(c.input).find(".jpg") != std::string::npos;
    if (jpegInput) {
        Tool("convert", {"-size", "16x8", "xc:red", dir / "thumbnail.jpg"});
        Tool("exiftool", {"-q", "-overwrite_original", "-ThumbnailImage<=" + dir / "thumbnail.jpg", dir / c.input});
        ASSERT_NE(Exif(dir / c.input, "IFD1:ThumbnailLength"), "");
    }
    std::vector<std::string> arguments = {"blur", dir / c.input, dir / c.output, "--sigma", "2"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    QvkOk(arguments);
    const std::string out = dir / c.output;
    EXPECT_EQ(Identify("%wx%h", out), c.size);
    const std::string json = Tool("exiftool", {"-j", "-G1", "-n", "-Make", "-Model", "-DateTimeOriginal",
                                               "-ExposureTime", "-ExifImageWidth", "-ExifImageHeight", out});
    const std::string size = c.size;
    const std::string width = size.substr(0, size.find('x')), height = size.substr(size.find('x') + 1);
    for (const std::string& expected :
         {std::string("\"IFD0:Make\": \"Acme Optics\""), std::string("\"IFD0:Model\": \"Snapper 9\""),
          std::string("\"ExifIFD:DateTimeOriginal\": \"2024:05:06 07:08:09\""),
          std::string("\"ExifIFD:ExposureTime\": 0.016666"), "\"ExifIFD:ExifImageWidth\": " + width + ",",
          "\"ExifIFD:ExifImageHeight\": " + height + "\n"}) {
        EXPECT_NE(json.find(expected), std::string::npos) << expected << " in " << json;
    }
    EXPECT_EQ(Exif(out, "IFD1:ThumbnailLength"), "");
    EXPECT_EQ(Exif(out, "IFD1:ThumbnailImage"), "");
}

INSTANTIATE_TEST_SUITE_P(Table, CameraExif, ::testing::ValuesIn(kCameraCases));

// An EXIF block holds 65000 bytes (a JPEG segment's); a TIFF's field past them is left out, and said so.
TEST_F(RealFiles, ExifFieldsPastWhatABlockHoldsAreLeftOutWithANote) {
    Tool("convert", {"-size", "16x8", "plasma:", "-depth", "8", dir / "in.tif"});
    Tool("exiftool",
         {"-q", "-overwrite_original", "-Artist=Somebody", "-UserComment=" + std::string(70000, 'x'), dir / "in.tif"});
    const RunResult result = Qvk({"blur", dir / "in.tif", dir / "out.tif", "--sigma", "1"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.err.find("qvk: note: " + dir / "in.tif" + ": 1 EXIF field past the 65000 bytes"),
              std::string::npos)
        << result.err;
    EXPECT_EQ(Exif(dir / "out.tif", "EXIF:Artist"), "Somebody");
    EXPECT_EQ(Exif(dir / "out.tif", "EXIF:UserComment"), "");
}

TEST_F(RealFiles, PngColourAndTextChunksStayPngToPng) {
    Tool("convert", {"-size", "40x30", "plasma:", "-set", "comment", "a comment", "-define",
                     "png:include-chunk=gAMA,cHRM,tEXt", dir / "in.png"});
    QvkOk({"spot", dir / "in.png", dir / "out.png"});
    for (const char* tag : {"Gamma", "WhitePointX", "RedY", "BlueX", "Comment"})
        EXPECT_EQ(Exif(dir / "out.png", tag), Exif(dir / "in.png", tag)) << tag;
    EXPECT_EQ(Exif(dir / "out.png", "Comment"), "a comment");
    // ImageMagick 6 writes no sRGB chunk: one is put after the header of one of its files.
    Tool("convert", {"-size", "40x30", "plasma:", dir / "plain.png"});
    const std::string plain = ReadBytes(dir / "plain.png");
    WriteBytes(dir / "srgb.png", plain.substr(0, 33) + Chunk("sRGB", std::string(1, '\1')) + plain.substr(33));
    QvkOk({"blur", dir / "srgb.png", dir / "srgb-out.png", "--sigma", "1"});
    EXPECT_EQ(Exif(dir / "srgb-out.png", "SRGBRendering", true), Exif(dir / "srgb.png", "SRGBRendering", true));
    EXPECT_NE(Exif(dir / "srgb-out.png", "SRGBRendering"), "");
}

TEST_F(RealFiles, InfoReadsTheHeaderAloneAndRefusesAFileTooShortForItsImage) {
    // 16384 x 16384 RGBA16 claimed by a few dozen bytes: described at once, refused before its 2 GiB are taken.
    const std::string header = BigEndian(16384) + BigEndian(16384) + std::string{16, 6, 0, 0, 0};
    const std::string data = {0x78, static_cast<char>(0x9C), 0x63, 0, 0, 0, 1, 0, 1};
    const std::string file = "\x89PNG\r\n\x1a\n" + Chunk("IHDR", header) + Chunk("IDAT", data) + Chunk("IEND", "");
    WriteBytes(dir / "header.png", file);
    const RunResult info = Qvk({"info", dir / "header.png"});
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("size: 16384 x 16384 pixels"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("pages: 1"), std::string::npos) << info.out;
    const RunResult blur = Qvk({"blur", dir / "header.png", dir / "out.png", "--sigma", "1"});
    EXPECT_EQ(blur.status, 3);
    EXPECT_NE(blur.err.find("the file is too short for its image"), std::string::npos) << blur.err;
}

// --- orientation ----------------------------------------------------------------------------------------------

class Orientation : public RealFiles, public ::testing::WithParamInterface<int> {};

TEST_P(Orientation, OutputIsShownAsTheInputWasAndRegionsAreInShownCoordinates) {
    const std::string n = std::to_string(GetParam());
    Tool("convert", {"-size", "36x20", "plasma:", "-depth", "8", dir / "plain.tif"});
    Tool("tiffcp", {"-c", "none", dir / "plain.tif", dir / "turned.tif"});
    Tool("tiffset", {"-s", "274", n, dir / "turned.tif"});
    Tool("convert", {dir / "turned.tif", "-auto-orient", dir / "shown.tif"});
    // An identity blur turns the pixels only; a region in shown coordinates lands where the viewer sees it.
    QvkOk({"blur", dir / "turned.tif", dir / "identity.png", "--sigma", "1", "--kernel-size", "1"});
    EXPECT_EQ(Differing(dir / "identity.png", dir / "shown.tif"), "0");
    EXPECT_EQ(Identify("%[orientation]", dir / "identity.png"), "Undefined");
    QvkOk({"blur", dir / "turned.tif", dir / "region.tif", "--sigma", "2", "--region", "2,3,9,7"});
    QvkOk({"blur", dir / "shown.tif", dir / "expected.tif", "--sigma", "2", "--region", "2,3,9,7"});
    EXPECT_EQ(Differing(dir / "region.tif", dir / "expected.tif"), "0");
    EXPECT_EQ(Identify("%[orientation]", dir / "region.tif"), "TopLeft");
    // The same through EXIF in a JPEG, whose EXIF block keeps everything but says 1.
    Tool("convert", {dir / "plain.tif", dir / "plain.ppm"});
    Tool("cjpeg", {"-quality", "90", "-outfile", dir / "in.jpg", dir / "plain.ppm"});
    Tool("exiftool", {"-q", "-overwrite_original", "-n", "-Orientation=" + n, dir / "in.jpg"});
    Tool("convert", {dir / "in.jpg", "-auto-orient", dir / "jpeg-shown.png"});
    QvkOk({"spot", dir / "in.jpg", dir / "spot.png", "--centre", "5,4"});
    QvkOk({"spot", dir / "jpeg-shown.png", dir / "spot-expected.png", "--centre", "5,4"});
    EXPECT_EQ(Differing(dir / "spot.png", dir / "spot-expected.png"), "0");
    QvkOk({"blur", dir / "in.jpg", dir / "out.jpg", "--sigma", "1"});
    EXPECT_EQ(Exif(dir / "out.jpg", "Orientation", true), "1");
    EXPECT_EQ(Identify("%w %h", dir / "out.jpg"), Identify("%w %h", dir / "jpeg-shown.png"));
}

INSTANTIATE_TEST_SUITE_P(EveryTag, Orientation, ::testing::Range(1, 9));

// --- alpha, extra samples, pages --------------------------------------------------------------------------------

TEST_F(RealFiles, SixteenBitAlphaKeepsItsSixteenBits) {
    // Alpha 0 to 1199 across the rows: the faint levels an 8-bit alpha would lose or zero.
    Tool("convert", {"-size", "40x30", "plasma:", "-depth", "16", "(", "-size", "40x30", "gradient:black-gray(1.83%)",
                     ")", "-alpha", "off", "-compose", "CopyOpacity", "-composite", dir / "in.png"});
    Tool("convert", {dir / "in.png", "-alpha", "extract", "-depth", "16", "gray:" + dir / "in.alpha"});
    for (const char* output : {"blur.png", "blur.tif"}) {
        QvkOk({"blur", dir / "in.png", dir / output, "--sigma", "1", "--kernel-size", "1"});
        Tool("convert", {dir / output, "-alpha", "extract", "-depth", "16", "gray:" + dir / "out.alpha"});
        EXPECT_EQ(ReadBytes(dir / "out.alpha"), ReadBytes(dir / "in.alpha")) << output;
        EXPECT_EQ(Differing(dir / output, dir / "in.png"), "0") << output << ": colour under faint alpha changed";
    }
    QvkOk({"spot", dir / "in.png", dir / "spot.png", "--darkening", "50"});
    Tool("convert", {dir / "spot.png", "-alpha", "extract", "-depth", "16", "gray:" + dir / "spot.alpha"});
    EXPECT_EQ(ReadBytes(dir / "spot.alpha"), ReadBytes(dir / "in.alpha"));
}

TEST_F(RealFiles, AnUnspecifiedExtraSampleIsKeptAsAlpha) {
    Tool("convert", {"-size", "30x20", "plasma:", "-depth", "8", "(", "-size", "30x20", "gradient:", ")", "-alpha",
                     "off", "-compose", "CopyOpacity", "-composite", dir / "in.tif"});
    Tool("tiffset", {"-s", "338", "1", "0", dir / "in.tif"});
    ASSERT_NE(Tool("tiffinfo", {dir / "in.tif"}).find("Extra Samples: 1<unspecified>"), std::string::npos);
    QvkOk({"blur", dir / "in.tif", dir / "out.tif", "--sigma", "1", "--kernel-size", "1"});
    EXPECT_NE(Tool("tiffinfo", {dir / "out.tif"}).find("Extra Samples: 1<unassoc-alpha>"), std::string::npos);
    EXPECT_EQ(Identify("%[channels]", dir / "out.tif"), "srgba");
    EXPECT_EQ(Differing(dir / "out.tif", dir / "in.tif"), "0");
    const std::string info = Qvk({"info", dir / "in.tif"}).out;
    EXPECT_NE(info.find("the unspecified extra sample taken as alpha"), std::string::npos) << info;
    EXPECT_NE(info.find("channels: 4 (RGB + alpha)"), std::string::npos) << info;
}

TEST_F(RealFiles, EveryPageOfAMultiPageTiffIsFilteredWithItsOwnMetadata) {
    Tool("convert", {"-size", "30x20", "plasma:", "-density", "100", dir / "1.tif"});
    Tool("convert", {"-size", "17x25", "gradient:", "-density", "200", dir / "2.tif"});
    Tool("convert", {"-size", "9x9", "xc:orange", "-alpha", "set", "-density", "300", dir / "3.tif"});
    Tool("tiffcp", {dir / "1.tif", dir / "2.tif", dir / "3.tif", dir / "pages.tif"});
    // exiftool gives the first page an EXIF sub-directory; the others have none.
    Tool("exiftool", {"-q", "-overwrite_original", "-DateTimeOriginal=2020:01:02 03:04:05", dir / "pages.tif"});
    QvkOk({"blur", dir / "pages.tif", dir / "out.tif", "--sigma", "1"});
    EXPECT_EQ(Identify("%w x %h at %x; ", dir / "out.tif"), "30 x 20 at 100; 17 x 25 at 200; 9 x 9 at 300; ");
    EXPECT_EQ(Tool("exiftool", {"-a", "-G1", "-s", "-DateTimeOriginal", "-ExifImageWidth", dir / "out.tif"}),
              "[ExifIFD]       DateTimeOriginal                : 2020:01:02 03:04:05\n");
    QvkOk({"blur", dir / "pages.tif", dir / "page2.tif", "--sigma", "1", "--page", "2"});
    EXPECT_EQ(Identify("%w x %h; ", dir / "page2.tif"), "17 x 25; ");
    EXPECT_EQ(Differing(dir / "page2.tif", dir / "out.tif[1]"), "0");
    const RunResult png = Qvk({"blur", dir / "pages.tif", dir / "out.png", "--sigma", "1"});
    ASSERT_EQ(png.status, 0) << png.err;
    EXPECT_NE(png.err.find("qvk: note: " + dir / "pages.tif" + " has 3 pages; PNG holds one"), std::string::npos)
        << png.err;
    EXPECT_EQ(Identify("%w x %h", dir / "out.png"), "30 x 20");
    const RunResult missing = Qvk({"blur", dir / "pages.tif", dir / "out.tif", "--sigma", "1", "--page", "4"});
    EXPECT_EQ(missing.status, 3);
    EXPECT_NE(missing.err.find("has 3 pages, no page 4"), std::string::npos) << missing.err;
    EXPECT_NE(Qvk({"info", dir / "pages.tif"}).out.find("pages: 3"), std::string::npos);
}

// The value of each entry with `tag` in the first directory of a little-endian TIFF, set in place (a short
// or long held in the entry itself).
void SetTiffTag(std::string& bytes, uint16_t tag, uint32_t value) {
    const auto at = [&](size_t offset, size_t size) {
        uint32_t v = 0;
        for (size_t i = 0; i < size; ++i)
            v |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[offset + i])) << (8 * i);
        return v;
    };
    const size_t directory = at(4, 4);
    for (uint32_t i = 0; i < at(directory, 2); ++i) {
        const size_t entry = directory + 2 + 12 * i;
        if (at(entry, 2) != tag) continue;
        const size_t size = at(entry + 2, 2) == 3 ? 2 : 4;
        for (size_t b = 0; b < size; ++b)
            bytes[entry + 8 + b] = static_cast<char>(value >> (8 * b));
    }
}

// A damaged TIFF is refused for what is wrong with it: never with pages silently missing, never after taking
// the memory a few header bytes ask for, and with libtiff's own account of the fault.
TEST_F(RealFiles, DamagedTiffsAreRefusedForWhatIsWrongWithThem) {
    Tool("convert", {"-size", "30x20", "plasma:", "-depth", "8", "-compress", "none", dir / "plain.tif"});
    Tool("tiffcp", {dir / "plain.tif", dir / "plain.tif", dir / "plain.tif", dir / "pages.tif"});
    Tool("tiffcp", {"-t", "-w", "16", "-l", "16", dir / "plain.tif", dir / "tiled.tif"});
    // The last page's directory (its 15 entries and their values, after its 1800 bytes of samples) cut off:
    // libtiff's count stops at the two it can read.
    std::string pages = ReadBytes(dir / "pages.tif");
    WriteBytes(dir / "cut-pages.tif", pages.substr(0, pages.size() - 300));
    std::string tiled = ReadBytes(dir / "tiled.tif");
    SetTiffTag(tiled, 322, 65520);  // TileWidth and TileLength: 12 GB of tile for a 30 x 20 image
    SetTiffTag(tiled, 323, 65520);
    WriteBytes(dir / "huge-tiles.tif", tiled);
    // One uncompressed strip, the directory first (as many writers place it), cut within the samples.
    std::string strip = std::string("II*\0", 4) + std::string("\x08\0\0\0", 4) + std::string("\x08\0", 2);
    const auto entry = [&](uint16_t tag, uint16_t type, uint32_t value) {
        strip +=
            std::string{static_cast<char>(tag), static_cast<char>(tag >> 8), static_cast<char>(type), 0, 1, 0, 0, 0};
        for (int b = 0; b < 4; ++b)
            strip += static_cast<char>(value >> (8 * b));
    };
    const uint32_t samplesAt = 8 + 2 + 8 * 12 + 4;
    entry(256, 3, 64);         // ImageWidth
    entry(257, 3, 64);         // ImageLength
    entry(258, 3, 8);          // BitsPerSample
    entry(259, 3, 1);          // no compression
    entry(262, 3, 1);          // black is zero
    entry(273, 4, samplesAt);  // StripOffsets
    entry(278, 3, 64);         // RowsPerStrip
    entry(279, 4, 64 * 64);    // StripByteCounts
    strip += std::string(4, '\0') + std::string(64 * 64 / 2, '\x80');
    WriteBytes(dir / "cut-strip.tif", strip);
    const struct {
        const char* file;
        const char* says;
    } cases[] = {{"cut-pages.tif", "page 3 cannot be read"},
                 {"huge-tiles.tif", "tiles of 65520 x 65520 pixels for an image of 30 x 20"},
                 {"cut-strip.tif", "Read error"}};
    for (const auto& c : cases) {
        for (const char* command : {"blur", "spot"}) {
            std::vector<std::string> arguments = {command, dir / c.file, dir / "out.tif"};
            if (command == std::string("blur")) arguments.insert(arguments.end(), {"--sigma", "1"});
            const RunResult result = Qvk(arguments);
            EXPECT_EQ(result.status, 3) << c.file << " " << command;
            EXPECT_NE(result.err.find(c.says), std::string::npos) << c.file << ": " << result.err;
            EXPECT_EQ(result.err.find("Predictor"), std::string::npos) << result.err;
            EXPECT_FALSE(std::filesystem::exists(dir / "out.tif")) << c.file;
        }
    }
    // The same files whole are read.
    QvkOk({"blur", dir / "pages.tif", dir / "out.tif", "--sigma", "1"});
    QvkOk({"blur", dir / "tiled.tif", dir / "tiled-out.tif", "--sigma", "1"});
    EXPECT_EQ(Differing(dir / "tiled-out.tif", dir / "out.tif[0]"), "0");
}

// Pages that could pass 4 GiB go into a BigTIFF; each keeps its own EXIF sub-directory there. The writer is
// given two pages that claim to be of 1500, which makes it choose BigTIFF without writing gigabytes.
TEST_F(RealFiles, EachPageOfABigTiffKeepsItsOwnExif) {
    const char* dates[] = {"2001:01:01 01:01:01", "2002:02:02 02:02:02"};
    std::FILE* file = std::fopen((dir / "out.tif").c_str(), "w+b");  // libtiff reads back its directories
    ASSERT_NE(file, nullptr);
    qvk::ImageWriter writer(file, qvk::Format::Tiff, qvk::WriteOptions{});
    for (int32_t page = 0; page < 2; ++page) {
        const std::string in = dir / ("in" + std::to_string(page) + ".jpg");
        Tool("convert", {"-size", "16x8", "xc:gray", in});
        Tool("exiftool", {"-q", "-overwrite_original", std::string("-DateTimeOriginal=") + dates[page],
                          "-Model=Camera " + std::to_string(page), in});
        qvk::Metadata metadata = qvk::ReadImageFile(in).metadata;
        metadata.pageNumber = page;
        metadata.pageCount = 1500;
        writer.AddPage(qvk::Image(1000, 1000, qvk::kRgb8, false), metadata);
    }
    writer.Finish();
    std::fclose(file);
    EXPECT_EQ(ReadBytes(dir / "out.tif").substr(0, 4), std::string("II\x2B\0", 4)) << "not a BigTIFF";
    EXPECT_EQ(Identify("%w x %h; ", dir / "out.tif"), "1000 x 1000; 1000 x 1000; ");
    EXPECT_EQ(Tool("exiftool", {"-a", "-G1", "-s", "-Model", "-DateTimeOriginal", dir / "out.tif"}),
              "[IFD0]          Model                           : Camera 0\n"
              "[IFD1]          Model                           : Camera 1\n"
              "[ExifOffset]    DateTimeOriginal                : 2001:01:01 01:01:01\n"
              "[ExifOffset]    DateTimeOriginal                : 2002:02:02 02:02:02\n");
    // And read back from the BigTIFF by qvk itself, the second page's into a JPEG.
    QvkOk({"blur", dir / "out.tif", dir / "page2.jpg", "--page", "2", "--sigma", "1"});
    EXPECT_EQ(Exif(dir / "page2.jpg", "ExifIFD:DateTimeOriginal"), dates[1]);
    EXPECT_EQ(Exif(dir / "page2.jpg", "IFD0:Model"), "Camera 1");
}

// --- compression ---------------------------------------------------------------------------------------------------

struct CompressionCase {
    std::vector<std::string> make;  // tiffcp's or cjpeg's options for the input
    const char* input;
    std::vector<std::string> options;  // qvk's
    const char* output;
    const char* expected;  // what tiffinfo or exiftool reports for the output
};

const CompressionCase kCompressionCases[] = {
    {{"-c", "none"}, "in.tif", {}, "out.tif", "Compression Scheme: None"},
    {{"-c", "lzw:2"}, "in.tif", {}, "out.tif", "Compression Scheme: LZW|Predictor: horizontal differencing"},
    {{"-c", "zip"}, "in.tif", {}, "out.tif", "Compression Scheme: AdobeDeflate|!Predictor"},
    {{"-c", "packbits"}, "in.tif", {}, "out.tif", "Compression Scheme: PackBits"},
    {{"-c", "lzw"}, "in.tif", {"--compression", "none"}, "out.tif", "Compression Scheme: None"},
    {{"-c", "none"}, "in.tif", {"--compression", "zstd"}, "out.tif", "Compression Scheme: ZSTD|Predictor: horizontal"},
    {{"-c", "none"}, "in.tif", {"--compression", "deflate"}, "out.tif", "Compression Scheme: AdobeDeflate"},
    {{"-sample", "1x1"}, "in.jpg", {}, "out.jpg", "1 1"},
    {{"-sample", "2x1"}, "in.jpg", {}, "out.jpg", "2 1"},
    {{"-sample", "1x1"}, "in.jpg", {"--subsampling", "420"}, "out.jpg", "2 2"},
    {{"-sample", "2x2"}, "in.jpg", {"--subsampling", "444"}, "out.jpg", "1 1"},
    {{"-sample", "1x1"}, "in.jpg", {}, "out.tif", "Compression Scheme: AdobeDeflate|Predictor: horizontal"},
};

class Compression : public RealFiles, public ::testing::WithParamInterface<CompressionCase> {};

TEST_P(Compression, SameFormatOutputsKeepTheInputsEncodingUnlessTold) {
    const CompressionCase& c = GetParam();
    Tool("convert", {"-size", "50x40", "plasma:", "-depth", "8", dir / "plain.tif"});
    std::vector<std::string> make = c.make;
    if (std::string(c.input) == "in.tif") {
        make.insert(make.end(), {dir / "plain.tif", dir / c.input});
        Tool("tiffcp", make);
    } else {
        Tool("convert", {dir / "plain.tif", dir / "plain.ppm"});
        make.insert(make.end(), {"-outfile", dir / c.input, dir / "plain.ppm"});
        Tool("cjpeg", make);
    }
    std::vector<std::string> arguments = {"blur", dir / c.input, dir / c.output, "--sigma", "1"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    QvkOk(arguments);
    const std::string out = dir / c.output;
    const std::string report =
        std::string(c.output) == "out.jpg" ? Exif(out, "YCbCrSubSampling", true) : Tool("tiffinfo", {out});
    std::string expected = c.expected;
    for (size_t start = 0; start <= expected.size();) {
        const size_t bar = std::min(expected.find('|', start), expected.size());
        const std::string part = expected.substr(start, bar - start);
        if (part[0] == '!') {
            EXPECT_EQ(report.find(part.substr(1)), std::string::npos) << report;
        } else {
            EXPECT_NE(report.find(part), std::string::npos) << part << " in " << report;
        }
        start = bar + 1;
    }
    EXPECT_NE(Differing(out, dir / "plain.tif"), "0") << "not blurred";
}

// A compression qvk does not write (JPEG in TIFF) gives way to Deflate, and a note says so.
TEST_F(RealFiles, AnInputCompressionQvkDoesNotWriteGivesWayToDeflateWithANote) {
    Tool("convert", {"-size", "48x32", "plasma:", "-depth", "8", "-compress", "none", dir / "plain.tif"});
    Tool("tiffcp", {"-c", "jpeg", "-r", "16", dir / "plain.tif", dir / "in.tif"});
    const RunResult result = Qvk({"blur", dir / "in.tif", dir / "out.tif", "--sigma", "1"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.err.find("is compressed with JPEG, which qvk does not write; the output is Deflate"),
              std::string::npos)
        << result.err;
    EXPECT_NE(Tool("tiffinfo", {dir / "out.tif"}).find("Compression Scheme: AdobeDeflate"), std::string::npos);
    const RunResult told = Qvk({"blur", dir / "in.tif", dir / "lzw.tif", "--sigma", "1", "--compression", "lzw"});
    EXPECT_EQ(told.err, "");
}

INSTANTIATE_TEST_SUITE_P(Table, Compression, ::testing::ValuesIn(kCompressionCases));

// PNGs compressed on many threads decode, with ImageMagick, to exactly the pixels written, at every level and
// for rows longer and shorter than a compressed block.
TEST_F(RealFiles, PngsCompressedOnManyThreadsDecodeToThePixelsWritten) {
    struct Case {
        const char* size;
        const char* level;
        const char* threads;
        const char* depth;
    };
    const Case cases[] = {{"1x700", "6", "3", "8"},    {"333x999", "6", "16", "8"}, {"333x999", "0", "4", "16"},
                          {"16000x9", "9", "5", "16"}, {"2500x300", "1", "1", "8"}, {"2500x300", "6", "7", "16"}};
    for (const Case& c : cases) {
        Tool("convert",
             {"-size", c.size, "gradient:red-blue", "+noise", "Gaussian", "-depth", c.depth, dir / "in.tif"});
        QvkOk({"blur", dir / "in.tif", dir / "out.png", "--sigma", "1", "--compression", c.level, "--threads",
               c.threads});
        QvkOk({"blur", dir / "in.tif", dir / "out.tif", "--sigma", "1", "--compression", "none"});
        EXPECT_EQ(Differing(dir / "out.png", dir / "out.tif"), "0") << c.size << " level " << c.level;
        EXPECT_EQ(Identify("%[bit-depth]", dir / "out.png"), c.depth);
    }
    // Rows longer than a block (wider than ImageMagick takes), read back by libpng.
    const qvk::Image wide = RandomImage(90000, 5, qvk::kRgb16, false, 4);
    WriteImage(dir / "wide.tif", wide);
    QvkOk({"blur", dir / "wide.tif", dir / "wide.png", "--sigma", "1", "--kernel-size", "1", "--threads", "4"});
    EXPECT_EQ(Difference(wide, ReadImage(dir / "wide.png")), "");
}

// A spot filter's JPEG, written in bands on several threads (a whole image in memory), is the file one thread
// writes, and libjpeg's own djpeg reads it without a warning; so does ImageMagick, to the same pixels.
TEST_F(RealFiles, JpegsWrittenOnManyThreadsAreTheFileOfOneAndReadEverywhere) {
    Tool("convert", {"-size", "1200x1000", "gradient:red-blue", "+noise", "Gaussian", "-depth", "8", dir / "in.ppm"});
    Tool("cjpeg", {"-quality", "90", "-outfile", dir / "in.jpg", dir / "in.ppm"});
    QvkOk({"spot", dir / "in.jpg", dir / "one.jpg", "--threads", "1"});
    QvkOk({"spot", dir / "in.jpg", dir / "many.jpg", "--threads", "6"});
    EXPECT_EQ(ReadBytes(dir / "many.jpg"), ReadBytes(dir / "one.jpg"));
    Tool("djpeg", {"-outfile", dir / "many.ppm", dir / "many.jpg"});
    EXPECT_EQ(Differing(dir / "many.ppm", dir / "many.jpg"), "0");
}

// --- signals -------------------------------------------------------------------------------------------------------

// SIGINT, SIGTERM and SIGHUP at moments from reading to saving: qvk ends with the shell's status for the
// signal and one line, leaves no temporary file and never touches the previous output; or it had finished,
// or (a slow start, under a sanitizer) the signal came before its handler and any file existed.
TEST_F(RealFiles, SignalsWhileReadingFilteringAndSavingLeaveNothingBehind) {
    // Under valgrind a process takes seconds to start, so the signals would all land before qvk runs.
    if (RUNNING_ON_VALGRIND) GTEST_SKIP() << "timed to moments of a run at full speed";
    WriteImage(dir / "in.png", RandomImage(1500, 1000, qvk::kRgb8, true, 5));
    const std::string previous = "the previous output\n";
    const std::pair<int, int> signals[] = {{SIGINT, 130}, {SIGTERM, 143}, {SIGHUP, 129}};
    for (const auto& [signal, status] : signals) {
        int handled = 0;
        for (double delay : {0.0, 0.03, 0.1, 0.25, 0.5, 1.0}) {
            WriteBytes(dir / "out.png", previous);
            const std::vector<std::string> before = dir.Names();
            const RunResult result =
                RunAndSignal(QVK_CLI, {"blur", dir / "in.png", dir / "out.png", "--sigma", "4", "--compression", "9"},
                             dir.Path(), signal, delay);
            SCOPED_TRACE("signal " + std::to_string(signal) + " after " + std::to_string(delay) + " s");
            EXPECT_EQ(dir.Names(), before) << "a file was left behind";
            if (result.status == 0) {
                EXPECT_EQ(ReadImage(dir / "out.png").width, 1500);
                continue;
            }
            EXPECT_TRUE(ReadBytes(dir / "out.png") == previous) << "the previous output was touched";
            if (result.status == -signal) continue;  // ended before its handler was installed
            ++handled;
            EXPECT_EQ(result.status, status) << result.err;
            EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
            EXPECT_NE(result.err.find("no output written"), std::string::npos) << result.err;
        }
        EXPECT_GE(handled, 1) << "no signal " << signal << " reached a running qvk";
    }
}

}  // namespace
}  // namespace qvkcli
