// The fuzzed host: the test host answering each call from the input's next byte, with every answer the
// public header allows a host to give. Most calls go through; the others answer 1, an error code, an extreme
// code, throw (a standard exception, std::bad_alloc, an int, a C string, a std::string or an object of a
// class derived from nothing: the engine must catch them all alike), or, for CreateImage, give no handle,
// pixels without a handle (a handleless result), or a handle without pixels; GetImageInfo may describe an
// image of no pixels at all (a width or height below 1, no pixel pointer), and GetImageMask hand over no
// mask.
#ifndef QVK_FUZZ_HOST_H
#define QVK_FUZZ_HOST_H

#include <optional>
#include <stdexcept>
#include <string>

#include "FuzzCase.h"

namespace qvkfuzz {

// What a throw carries; the engine must not depend on it.
enum class Thrown { RuntimeError, LogicError, BadAlloc, Int, CString, String, Unrelated };
struct UnrelatedThrow {
    int code;
};

class FuzzHost : public TestHost {
public:
    // From here on the host's answers come from `input` (which must outlive the script), one byte per call.
    void Script(FuzzInput& input) {
        chooseFault = [this, &input](const qvktest::HostCall& call) { return Answer(call, input.NextByte()); };
    }
    void EndScript() { chooseFault = nullptr; }

    // A mask handed over to be released is always described truly: the engine leaves one it cannot wrap
    // with the host (as documented), which the promise check expects only when GetImageInfo fails.
    QVKImageHandle maskHandedOver = nullptr;

    int32_t GetImageInfo(QVKImageHandle image, int32_t& modelIndex, int32_t& width, int32_t& height, uint8_t*& data,
                         int32_t& rowBytes) override {
        const int32_t answer =
            Translated([&] { return TestHost::GetImageInfo(image, modelIndex, width, height, data, rowBytes); });
        if (answer == 0 && noPixelsAt_ && image != maskHandedOver) {
            // A description no memory stands behind: the engine must refuse it before any copy.
            const int32_t sides[][2] = {{0, height}, {width, 0}, {-1, height}, {width, qvkfuzz::kInt32Min}};
            width = sides[*noPixelsAt_][0];
            height = sides[*noPixelsAt_][1];
            data = nullptr;
            rowBytes = 0;
        }
        noPixelsAt_.reset();
        return answer;
    }
    int32_t CreateImage(QVKImageHandle& image, int32_t modelIndex, int32_t width, int32_t height, bool temporary,
                        uint8_t*& data, int32_t& rowBytes) override {
        // Images of more than a megapixel (the tiles of long kernels, of which the engine touches only the
        // apron) get lazily reserved memory: the test host then fills no heap block with sentinel bytes before
        // clearing it (a gray blur of 4001 taps on a small image ran in 28 ms instead of 45).
        struct Restore {
            Layout& layout;
            const Layout chosen;
            ~Restore() { layout = chosen; }
        } restore{createdLayout, createdLayout};
        if (int64_t{width} * height > (1 << 20) && createdLayout.guard == qvktest::Guard::None)
            createdLayout.guard = qvktest::Guard::After;
        return Translated(
            [&] { return TestHost::CreateImage(image, modelIndex, width, height, temporary, data, rowBytes); });
    }
    int32_t ReleaseImage(QVKImageHandle image) override {
        return Translated([&] { return TestHost::ReleaseImage(image); });
    }
    int32_t GetImageMask(QVKImageHandle image, QVKImageHandle& maskHandle, QVKRect& maskBounds,
                         bool& ownsMask) override {
        const int32_t answer =
            Translated([&] { return TestHost::GetImageMask(image, maskHandle, maskBounds, ownsMask); });
        // No mask, but handed over, with bounds of no image: there is nothing to release or read.
        if (answer == 0 && noMaskHandedOver_ && maskHandle == nullptr) {
            ownsMask = true;
            maskBounds = QVKRect{kInt32Min, kInt32Max, kInt32Max, kInt32Min};
        }
        noMaskHandedOver_ = false;
        return answer;
    }
    int32_t AttachImageMask(QVKImageHandle image, QVKImageHandle mask, const QVKRect& maskBounds,
                            bool& releaseMask) override {
        return Translated([&] { return TestHost::AttachImageMask(image, mask, maskBounds, releaseMask); });
    }
    int32_t CopyImageRegion(QVKImageHandle destination, int32_t destinationX, int32_t destinationY,
                            QVKImageHandle source, int32_t sourceX, int32_t sourceY, int32_t width,
                            int32_t height) override {
        return Translated([&] {
            return TestHost::CopyImageRegion(destination, destinationX, destinationY, source, sourceX, sourceY, width,
                                             height);
        });
    }
    int32_t BeginProgress(bool& active, int32_t& fullScale) override {
        return Translated([&] { return TestHost::BeginProgress(active, fullScale); });
    }
    int32_t UpdateProgress(int32_t position) override {
        return Translated([&] { return TestHost::UpdateProgress(position); });
    }

private:
    // Bytes below 176 let the call go through. 176-191 are the answers added later, so that the inputs
    // stored before keep their meaning; 192-255 the first ones.
    std::optional<Fault> Answer(const qvktest::HostCall& call, std::optional<uint8_t> next) {
        if (!next || *next < 176) return std::nullopt;
        const bool create = call.op == qvktest::Op::CreateImage;
        if (*next < 192) {
            const int kind = *next - 176;
            if (kind < 7) {
                thrown_ = static_cast<Thrown>(kind);
                return Fault::Throws();
            }
            if (kind == 7) return create ? Fault::WithoutHandle() : Fault::Code(1);
            if (kind == 8) return create ? Fault::NoPixels() : Fault::Code(1);
            if (kind < 13 && call.op == qvktest::Op::GetImageInfo) noPixelsAt_ = kind - 9;
            if (kind == 13 && call.op == qvktest::Op::GetImageMask) noMaskHandedOver_ = true;
            return std::nullopt;
        }
        switch (*next % 8) {
            case 0:
                return Fault::Code(1);
            case 1:
                return Fault::Code(2);
            case 2:
                return Fault::Code(kInt32Max);
            case 3:
                return Fault::Code(kInt32Min);
            case 4:
                return Fault::Code(-0x51564B);
            case 5:
                thrown_ = Thrown::RuntimeError;
                return Fault::Throws();
            case 6:
                return create ? Fault::NullHandle() : Fault::Code(1);
            default:
                return create ? Fault::HandleNoPixels() : Fault::Code(3);
        }
    }

    // The test host throws std::runtime_error for an injected throw; it leaves here as the chosen type.
    template <typename Call>
    int32_t Translated(Call&& call) {
        try {
            return call();
        } catch (const std::runtime_error&) {
            const std::optional<Thrown> thrown = thrown_;
            thrown_.reset();
            if (!thrown) throw;
            switch (*thrown) {
                case Thrown::RuntimeError:
                    throw;
                case Thrown::LogicError:
                    throw std::logic_error("fuzzed host");
                case Thrown::BadAlloc:
                    throw std::bad_alloc();
                case Thrown::Int:
                    throw 7;
                case Thrown::CString:
                    throw "fuzzed host";
                case Thrown::String:
                    throw std::string("fuzzed host");
                case Thrown::Unrelated:
                    throw UnrelatedThrow{9};
            }
            throw;
        }
    }

    std::optional<Thrown> thrown_;
    std::optional<int> noPixelsAt_;
    bool noMaskHandedOver_ = false;
};

// Whom the engine is given as its services: the host itself, or none, with the built-in default or the host
// installed as the process's default, or a plain instance that provides nothing. Restores the built-in
// default when it ends.
class ChosenServices {
public:
    // 0-4: the host; 5: none, built-in default; 6: none, the host as default; 7: a plain instance.
    ChosenServices(TestHost& host, uint8_t choice) : choice_(choice % 8) {
        if (choice_ == 6) QVKInitializeDefaultClientServices(&host);
        services_ = choice_ < 5 ? &host : choice_ == 7 ? &plain_ : nullptr;
    }
    ~ChosenServices() { QVKInitializeDefaultClientServices(nullptr); }
    ChosenServices(const ChosenServices&) = delete;
    ChosenServices& operator=(const ChosenServices&) = delete;

    CQVKClientServices* Services() const { return services_; }

private:
    int choice_;
    CQVKClientServices plain_;
    CQVKClientServices* services_ = nullptr;
};

// One run of a case on a fresh fuzzed host, the promise checked: `call(c, host, faults, record, resultRect)`
// makes the case's call, and answers false when it skipped the case.
template <typename Case, typename Call>
void RunChecked(const Case& c, FuzzInput& faults, Call call) {
    FuzzHost host;
    qvktest::CallRecord record;
    QVKRect resultRect{0, -1, 0, -1};
    if (call(c, host, faults, record, resultRect)) Check(host, record);
}

}  // namespace qvkfuzz

#endif
