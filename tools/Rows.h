// The rows of an image as an encoder takes them, in any order and from several threads: a whole image in
// memory, or the rows of a result that the engine is still producing (an encoder then waits for each).
#ifndef QVK_TOOL_ROWS_H
#define QVK_TOOL_ROWS_H

#include <cstdint>

#include "Image.h"

namespace qvk {

class Rows {
public:
    struct Row {
        const uint8_t* colour;    // width pixels of the model
        const uint8_t* alpha;     // width bytes, or null without alpha
        const uint16_t* alpha16;  // width 16-bit values, or null when the alpha is 8-bit or absent
    };

    Rows(int32_t width_, int32_t height_, int32_t model_, bool alpha_, bool alpha16_)
        : width(width_), height(height_), model(model_), hasAlpha(alpha_), hasAlpha16(alpha16_) {}
    virtual ~Rows() = default;
    Rows(const Rows&) = delete;
    Rows& operator=(const Rows&) = delete;

    // Row y, 0 <= y < height; it stays valid until Release passes it. Throws when it can never come.
    virtual Row Get(int32_t y) = 0;
    // The encoder needs no row below `end` any more.
    virtual void Release(int32_t end) { (void)end; }
    // Whether every row is there already, so that no Get waits.
    virtual bool AllAtHand() const { return false; }

    const int32_t width;
    const int32_t height;
    const int32_t model;
    const bool hasAlpha;
    const bool hasAlpha16;
};

// The rows of a whole image in memory.
class ImageRows final : public Rows {
public:
    explicit ImageRows(const Image& image)
        : Rows(image.width, image.height, image.model, image.HasAlpha(), !image.alpha16.empty()), image_(image) {}
    Row Get(int32_t y) override {
        const size_t at = static_cast<size_t>(y) * static_cast<size_t>(width);
        return {image_.Row(y), hasAlpha ? image_.alpha.data() + at : nullptr,
                hasAlpha16 ? image_.alpha16.data() + at : nullptr};
    }
    bool AllAtHand() const override { return true; }

private:
    const Image& image_;
};

}  // namespace qvk

#endif
