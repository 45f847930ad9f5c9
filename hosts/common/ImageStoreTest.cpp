/*
 * Exercises the store directly and then through StoreServices, using the count of live images to
 * show what each release frees. The counts are compared with a baseline taken in the same test,
 * since the counter belongs to the whole process.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "ImageStore.h"
#include "StoreServices.h"

namespace qvk {
namespace {

constexpr int64_t kNoLimit = int64_t{1} << 40;

struct Refusal {
    const char* what;
    int32_t model, width, height;
    int64_t maxBytes;
};

TEST(ImageStore, CreatesZeroedImagesAndRefusesWhatNoImageCanBe) {
    ImageStore store;
    const QVKImageHandle rgb16 = store.Create(QVKModelRgb16, 5, 3, kNoLimit);
    const HostImage* image = store.Find(rgb16);
    ASSERT_NE(image, nullptr);
    // Five pixels of 6 bytes make a row of 30, and three rows make the 90 bytes checked below.
    EXPECT_EQ(image->rowBytes, 30);
    for (int64_t i = 0; i < 90; ++i)
        EXPECT_EQ(image->data[i], 0) << i;

    // Each case breaks one rule only. The CMYK row is 2^28 x 8 = 2^31 bytes, and the last image
    // needs 300 bytes where 299 are allowed.
    for (const Refusal& r :
         {Refusal{"bitmap model", QVKModelBitmap, 4, 4, kNoLimit}, Refusal{"unknown model", 9, 4, 4, kNoLimit},
          Refusal{"no width", QVKModelGray8, 0, 4, kNoLimit}, Refusal{"no height", QVKModelGray8, 4, 0, kNoLimit},
          Refusal{"row past 32 bits", QVKModelCmyk16, 1 << 28, 1, kNoLimit},
          Refusal{"over the limit", QVKModelRgb8, 10, 10, 299}}) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(store.Create(r.model, r.width, r.height, r.maxBytes), nullptr);
    }
    EXPECT_NE(store.Create(QVKModelRgb8, 10, 10, 300), nullptr);  // exactly the limit
}

// The caller's rows are used as they are (bottom-up ones too) and never freed; an unknown handle is left alone.
TEST(ImageStore, ImagesOverTheCallersRowsKeepTheirStride) {
    std::vector<uint8_t> pixels(4 * 6, 7), mask(4 * 6, 9);
    const int64_t live = ImageStore::Live();
    {
        ImageStore store;
        // Bottom-up rows: the data starts at the last of six 4-byte rows, offset 5 x 4 = 20, and
        // the stride of -4 leads back to offset 0.
        const QVKImageHandle source = store.AddSource(QVKModelGray8, 4, 6, {pixels.data() + 20, -4}, {mask.data(), 4});
        const HostImage* image = store.Find(source);
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->data, pixels.data() + 20);
        EXPECT_EQ(image->rowBytes, -4);
        ASSERT_NE(image->mask, nullptr);
        EXPECT_EQ(image->mask->model, QVKModelMask);
        EXPECT_EQ(image->mask->data, mask.data());
        // The source and its mask count as one image each.
        EXPECT_EQ(ImageStore::Live(), live + 2);
        store.Release(&pixels);  // not a handle of the store
        EXPECT_EQ(ImageStore::Live(), live + 2);
    }
    EXPECT_EQ(ImageStore::Live(), live);
    EXPECT_EQ(pixels[0], 7);
}

class Services final : public StoreServices {
public:
    explicit Services(ImageStore& store) : StoreServices(store) {}
};

// A mask the engine attaches goes with its image; a source's mask stays with the store. Masks that cannot be
// attached are refused with a reason.
TEST(StoreServices, AttachedMasksAreReleasedWithTheirImage) {
    std::vector<uint8_t> pixels(16), sourceMask(16);
    ImageStore store;
    Services services(store);
    const QVKImageHandle source = store.AddSource(QVKModelGray8, 4, 4, {pixels.data(), 4}, {sourceMask.data(), 4});
    const QVKImageHandle result = store.Create(QVKModelGray8, 4, 4, kNoLimit);
    const QVKImageHandle mask = store.Create(QVKModelMask, 4, 4, kNoLimit);
    const QVKImageHandle notMask = store.Create(QVKModelGray8, 4, 4, kNoLimit);
    // Five images of this store are alive here: the source, its mask, the result, the mask to
    // attach and the one that is no mask.
    const int64_t live = ImageStore::Live();

    bool release = true;
    EXPECT_EQ(services.AttachImageMask(result, notMask, {0, 3, 0, 3}, release), kAnswerBadRequest);
    // The first refusal sets the reason, and the later ones do not replace it.
    EXPECT_EQ(services.Failure(), "the engine attached a mask that cannot be taken");
    EXPECT_EQ(services.AttachImageMask(result, mask, {0, 3, 0, 3}, release), 0);
    // Cleared by the successful attachment: the caller no longer has to release the mask.
    EXPECT_FALSE(release);
    EXPECT_EQ(services.AttachImageMask(result, mask, {0, 3, 0, 3}, release), kAnswerBadRequest);  // has one

    QVKImageHandle offered = nullptr;
    QVKRect bounds{};
    bool owns = true;
    EXPECT_EQ(services.GetImageMask(result, offered, bounds, owns), 0);
    EXPECT_EQ(offered, mask);
    EXPECT_EQ(services.ReleaseImage(result), 0);
    // One release frees two images, the result and the mask attached to it.
    EXPECT_EQ(ImageStore::Live(), live - 2);
    EXPECT_EQ(store.Find(mask), nullptr);

    EXPECT_EQ(services.ReleaseImage(source), 0);
    EXPECT_EQ(ImageStore::Live(), live - 3);  // the source alone; its mask is the store's
    // A refused attachment changes no ownership, so this image outlives the release of the result
    // it was offered to.
    EXPECT_NE(store.Find(static_cast<HostImage*>(notMask)), nullptr);
}

}  // namespace
}  // namespace qvk
