// The Gaussian blur's driver: the kernel weights, the two-pass convolution of one tile (plain and
// mask-weighted), the tiled drivers and the request behind QVKGaussianBlur. Every check, host call and
// progress step of the blur is here; the pixel work goes to the kernels of one instruction set
// (BlurDispatch).
#ifndef QVK_SEPARABLE_CONVOLUTION_H
#define QVK_SEPARABLE_CONVOLUTION_H

#include <cstdint>
#include <memory>

#include "host/QVKClientServices.h"
#include "host/QVKImage.h"
#include "host/QVKProgress.h"
#include "simd/InstructionSets.h"

// A one-dimensional kernel: `size` normalised tap weights, element i belonging to offset firstOffset + i.
// The base weight function is uniform; derived kernels override `Weight` and refill the table.
class QVK1DConvolutionKernel : public QVKClientServicesAssert {
public:
    // A `size` of 0 or less derives the size from sigma (2 * ceil(2.5 sigma) + 1 taps, centred); otherwise
    // `size` and `halfWidth` are taken as given. Raises kInvalidArgument for a sigma that is not a positive
    // finite number or offsets outside the 32-bit range, kNoPixelMemory when the weights cannot be
    // allocated (or could not be used by any tile), kInvalidDerivedValue for a weight or weight sum that is
    // not positive.
    QVK1DConvolutionKernel(CQVKClientServices* givenServices, float sigma, int32_t requestedSize, int32_t halfWidth);
    ~QVK1DConvolutionKernel() override;

    virtual float Weight(int32_t offset, float sigma) const;
    // Fills the table through the current `Weight` and normalises it to a sum of 1.
    void FillWeights(float sigma, int32_t tapCount, int32_t halfWidth);

    int32_t LastOffset() const { return firstOffset + size - 1; }

    std::unique_ptr<float[]> weights;
    int32_t size = 0;
    int32_t firstOffset = 0;
};

class QVKGaussianKernel : public QVK1DConvolutionKernel {
public:
    QVKGaussianKernel(CQVKClientServices* givenServices, float sigma, int32_t requestedSize, int32_t halfWidth);

    // The sampled Gaussian exp(-x^2 / (2 sigma^2)) / (sigma sqrt(2 pi)), in single precision but for exp.
    float Weight(int32_t offset, float sigma) const override;
};

// One Gaussian-blur request: the services, the kernel (not owned), the source and the rectangle of it that
// takes part. Drivers cut the result rectangle into tiles of the services' tile size and blur each with its
// apron through three (six with a mask) tile-sized working images.
class QVK1DConvolutionAlgorithm : public QVKClientServicesClient {
public:
    // Wraps `sourceImage` without owning it (GetImageInfo).
    QVK1DConvolutionAlgorithm(CQVKClientServices* givenServices, const QVK1DConvolutionKernel* requestKernel,
                              QVKImageHandle sourceImage);

    // Clips `workRect` to the source; raises kInvalidArgument when nothing is left.
    void ClipWorkRectToSource();
    // The request's body: mask query, result rectangle (written to `resultRect`), result images, the driver
    // and the hand-over of the result to `resultImage`.
    void Execute(QVKImageHandle& resultImage, QVKRect& resultRect);

    void BlurTiles(QVKImageType& result, const QVKRect& resultRect);
    void BlurTilesMasked(const QVKImageType& maskImage, const QVKRect& maskBounds, QVKImageType& result,
                         const QVKRect& resultRect, QVKImageType& resultMask);

    // Blurs one tile: `sourceWidth` x `sourceHeight` source pixels into `outputWidth` x `sourceHeight`
    // intermediate pixels and then `outputWidth` x `outputHeight` result pixels, result pixel (0, 0) centred
    // on source pixel (xOffset, yOffset). Steps a sub-segment of `progress` once per row and sample column.
    void ConvolveTile(const uint8_t* sourceData, int32_t sourceRowBytes, uint8_t* intermediateData,
                      int32_t intermediateRowBytes, uint8_t* resultData, int32_t resultRowBytes,
                      const QVKProgressMeterSegment& progress, int32_t sourceWidth, int32_t sourceHeight,
                      int32_t outputWidth, int32_t outputHeight, int32_t xOffset, int32_t yOffset) const;
    // The same, weighted by a one-byte mask that is blurred alongside. Steps once per row and pixel column.
    void ConvolveTileMasked(const uint8_t* sourceData, int32_t sourceRowBytes, const uint8_t* sourceMaskData,
                            int32_t sourceMaskRowBytes, uint8_t* intermediateData, int32_t intermediateRowBytes,
                            uint8_t* intermediateMaskData, int32_t intermediateMaskRowBytes, uint8_t* resultData,
                            int32_t resultRowBytes, uint8_t* resultMaskData, int32_t resultMaskRowBytes,
                            const QVKProgressMeterSegment& progress, int32_t sourceWidth, int32_t sourceHeight,
                            int32_t outputWidth, int32_t outputHeight, int32_t xOffset, int32_t yOffset) const;

    const QVK1DConvolutionKernel* kernel;
    QVKImageType source;
    // The pixel kernels of this call, chosen once when the request is built; every target gives the same bytes.
    qvk::InstructionSet instructionSet = qvk::ActiveInstructionSet();
    QVKRect workRect{0, -1, 0, -1};
    bool noEdgeRenormalise = false;

private:
    // The tile size of the services and what follows from it and the kernel, all checked to exist in 32 bits.
    struct TilePlan {
        int32_t tileWidth, tileHeight;
        int32_t sourceTileWidth, sourceTileHeight;  // a tile with its full apron
        int32_t columns;                            // tiles in a row of tiles
        int32_t tileCount;
    };
    // One tile of the result rectangle and the source pixels it needs, all in 32 bits.
    struct Tile {
        int32_t resultX, resultY;  // where it lands in the result image
        int32_t width, height;
        int32_t apronLeft, apronTop, apronWidth, apronHeight;  // the source pixels read, inside `workRect`
        int32_t xOffset, yOffset;                              // tile origin minus apron origin
    };
    // The working images of one colour model for a tile: its source with the full apron, the horizontal pass
    // and the blurred tile. Created in that order, released in reverse, reused for every tile.
    struct TileImages {
        TileImages(CQVKClientServices* host, int32_t model, const TilePlan& plan);
        QVKImageType source;
        QVKImageType intermediate;
        QVKImageType result;
    };

    TilePlan PlanTiles(const QVKRect& resultRect) const;
    // Tile `index` of the walk, row by row and left to right: 0, or the code that blurring it raises.
    int32_t TileAt(const QVKRect& resultRect, const TilePlan& plan, int32_t index, Tile& tile) const;
    // The mask side of a masked blur: the source's mask and its bounds, its working images and the blurred
    // mask.
    struct MaskedTiles {
        const QVKImageType& image;
        QVKRect bounds;
        TileImages& tiles;
        QVKImageType& result;
    };

    // A tile whose working source images are filled: both passes, the copies out, the next progress window.
    void FinishTile(TileImages& colour, QVKImageType& result, const MaskedTiles* masked, const Tile& tile,
                    QVKProgressMeterSegment& progress);

    // Groups of tiles at once, for hosts that leave the region copies to the engine (TileGroups.cpp). A group
    // begins at tile `first`, whose copies in the engine has just made; it returns how many tiles it finished,
    // 0 when none could join it.
    bool GroupsPossible(const TileImages& colour, const QVKImageType& result, const MaskedTiles* masked) const;
    int32_t BlurTileGroup(TileImages& colour, QVKImageType& result, const MaskedTiles* masked,
                          const QVKRect& resultRect, const TilePlan& plan, int32_t first,
                          QVKProgressMeterSegment& progress);

    // The pixel work of one tile's passes, without checks or progress: pass 1 of the source rows [firstRow,
    // endRow) into intermediate rows, pass 2 into the result rows [firstRow, endRow) of the sample columns
    // [firstSampleColumn, endSampleColumn).
    void RowPass(const uint8_t* sourceData, int32_t sourceRowBytes, uint8_t* intermediateData,
                 int32_t intermediateRowBytes, int32_t sourceWidth, int32_t outputWidth, int32_t xOffset,
                 int32_t firstRow, int32_t endRow) const noexcept;
    void ColumnPass(const uint8_t* intermediateData, int32_t intermediateRowBytes, int32_t sourceHeight,
                    uint8_t* resultData, int32_t resultRowBytes, int32_t yOffset, int32_t firstRow, int32_t endRow,
                    int32_t firstSampleColumn, int32_t endSampleColumn) const noexcept;
    // The same for the masked blur, whose pass 2 takes pixel columns, and which clears its area first: outputs
    // that no opaque tap reaches keep colour 0 and mask 0.
    void RowPassMasked(const uint8_t* sourceData, int32_t sourceRowBytes, const uint8_t* sourceMaskData,
                       int32_t sourceMaskRowBytes, uint8_t* intermediateData, int32_t intermediateRowBytes,
                       uint8_t* intermediateMaskData, int32_t intermediateMaskRowBytes, int32_t sourceWidth,
                       int32_t outputWidth, int32_t xOffset, int32_t firstRow, int32_t endRow) const noexcept;
    void ColumnPassMasked(const uint8_t* intermediateData, int32_t intermediateRowBytes,
                          const uint8_t* intermediateMaskData, int32_t intermediateMaskRowBytes, int32_t sourceHeight,
                          uint8_t* resultData, int32_t resultRowBytes, uint8_t* resultMaskData,
                          int32_t resultMaskRowBytes, int32_t yOffset, int32_t firstRow, int32_t endRow,
                          int32_t firstPixelColumn, int32_t endPixelColumn) const noexcept;
    // The progress of a tile that ConvolveTile would report, without the pixel work: a sub-segment of
    // `progress`, stepped once per row of pass 1 and then once per sample column of pass 2.
    static void StepThroughTile(const QVKProgressMeterSegment& progress, int32_t rows, int32_t columns);
};

namespace qvk {

// For tests only, never called by the shipped library and not exported from it: false makes every blur go one
// tile at a time, the reference that groups of tiles must equal.
void EnableTileGroupsForTesting(bool enabled) noexcept;

}  // namespace qvk

#endif
