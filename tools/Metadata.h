// What a file says about its pixels besides the pixels: the colour profile, the resolution, the EXIF block
// and orientation, PNG's colour and text chunks, and how the file was encoded. Readers fill it, writers put
// back whatever their format can hold, so a filtered file keeps what its input said.
#ifndef QVK_TOOL_METADATA_H
#define QVK_TOOL_METADATA_H

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qvk {

enum class ResolutionUnit { None, Inch, Centimetre };

struct Resolution {
    double x = 0;  // pixels per unit
    double y = 0;
    ResolutionUnit unit = ResolutionUnit::None;  // None: only the aspect ratio is meaningful
};

// A PNG text chunk as stored (tEXt, zTXt or iTXt).
struct TextChunk {
    int compression = -1;  // libpng's PNG_TEXT_COMPRESSION_NONE and friends
    std::string key;
    std::string text;
    std::string language;
    std::string translatedKey;
};

// The PNG chunks that describe colour and carry text; kept PNG to PNG only, where they mean the same.
struct PngChunks {
    std::optional<int32_t> gamma;                        // gAMA, in units of 1/100000
    std::optional<std::vector<int32_t>> chromaticities;  // cHRM: white x, y, red x, y, green x, y, blue x, y
    std::optional<int> srgbIntent;                       // sRGB
    std::vector<TextChunk> texts;                        // before the image data
    std::vector<std::string> trailing;                   // text chunks after the image data, as stored: type and data
};

struct Metadata {
    std::vector<uint8_t> icc;  // the ICC profile's bytes, empty if none
    std::optional<Resolution> resolution;
    std::vector<uint8_t> exif;  // a TIFF-structured EXIF block ("II*\0..."), without JPEG's "Exif\0\0"
    std::string xmp;            // the XMP packet (JPEG APP1, PNG iTXt XML:com.adobe.xmp, TIFF XMLPacket), if any
    // A JPEG's IPTC (APP13) and comment (COM) markers, in order: kept JPEG to JPEG, where they mean the same.
    std::vector<std::pair<int, std::vector<uint8_t>>> jpegMarkers;
    int orientation = 1;  // 1 to 8 as EXIF and TIFF number them; 1 is as stored
    PngChunks png;
    // How the input was encoded: a same-format output encodes the same way unless told otherwise.
    std::optional<uint16_t> tiffCompression;
    std::optional<uint16_t> tiffPredictor;
    std::optional<int> jpegHorizontalSampling;  // the luma's sampling factors: 2 x 2 is 4:2:0, 1 x 1 4:4:4
    std::optional<int> jpegVerticalSampling;
    // Where the page stands in a file of several (TIFF): 0-based number and count.
    int32_t pageNumber = 0;
    int32_t pageCount = 1;
};

// The profile's own description ('desc' tag, version 2 or 4), or empty when it has none that can be read.
std::string IccDescription(const std::vector<uint8_t>& profile);

// The Orientation tag of an EXIF block's first directory, 1 when absent or unreadable.
int ExifOrientation(const std::vector<uint8_t>& exif);
// The resolution of the first directory's XResolution, YResolution and ResolutionUnit (inches when absent):
// cameras store it there only, with no JFIF density. None when either is absent or not above 0.
std::optional<Resolution> ExifResolution(const std::vector<uint8_t>& exif);
// Sets that tag to `orientation` where it is stored; a block without it is left as it is.
void SetExifOrientation(std::vector<uint8_t>& exif, int orientation);
// Sets its resolution tags, where they are stored, to `resolution`: the file's own resolution is the one
// the image was written with, and EXIF readers would otherwise see two that disagree.
void SetExifResolution(std::vector<uint8_t>& exif, const Resolution& resolution);
// Unlinks the thumbnail (the directory after the first): it shows the picture before the filter, and before
// it was turned as shown.
void DropExifThumbnail(std::vector<uint8_t>& exif);
// Sets PixelXDimension and PixelYDimension of its EXIF sub-directory, where stored, to the size of the image
// written: turning and --grow change it, and readers take it for the picture's size.
void SetExifPixelSize(std::vector<uint8_t>& exif, uint32_t width, uint32_t height);

// "turned 90 degrees clockwise" and the like: how the stored pixels are turned to be shown.
std::string OrientationName(int orientation);
std::string ResolutionText(const Resolution& resolution);

}  // namespace qvk

#endif
