// The kernel's weight array is the engine's only heap allocation. When it fails the kernel raises code 5 and
// the blur answers false before it calls the host, with nothing left allocated; the spot filter allocates
// nothing at all. A program of its own, since it replaces the global array new and delete.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "Promise.h"
#include "TestHost.h"
#include "blur/SeparableConvolution.h"

namespace {

std::atomic<bool> arrayNewFails{false};
std::atomic<int64_t> liveArrays{0};

// Arms the failure for one scope.
class FailingArrayNew {
public:
    FailingArrayNew() { arrayNewFails = true; }
    ~FailingArrayNew() { arrayNewFails = false; }
};

}  // namespace

void* operator new[](std::size_t size) {
    if (arrayNewFails) throw std::bad_alloc();
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) throw std::bad_alloc();
    ++liveArrays;
    return block;
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    if (arrayNewFails) return nullptr;
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block != nullptr) ++liveArrays;
    return block;
}
void operator delete[](void* block) noexcept {
    if (block == nullptr) return;
    --liveArrays;
    std::free(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    operator delete[](block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
    operator delete[](block);
}

namespace {

using qvktest::TestHost;

TEST(AllocationFailure, KernelRaisesNoPixelMemory) {
    struct Case {
        float sigma;
        int32_t size;
    };
    for (const Case c : {Case{1.0f, 0}, Case{0.4f, 0}, Case{2.0f, 4}, Case{3.0f, 1}}) {
        SCOPED_TRACE(testing::Message() << "sigma " << c.sigma << ", size " << c.size);
        TestHost host;
        const int64_t before = liveArrays;
        int32_t code = 0;
        try {
            const FailingArrayNew failing;
            const QVKGaussianKernel kernel(&host, c.sigma, c.size, c.size / 2);
        } catch (const QVKException& raised) {
            code = raised.code;
        }
        EXPECT_EQ(code, 5);
        EXPECT_EQ(liveArrays, before);
        EXPECT_TRUE(host.Calls().empty());
    }
}

TEST(AllocationFailure, BlurFailsBeforeAnyHostCall) {
    for (bool masked : {false, true}) {
        SCOPED_TRACE(masked ? "masked" : "plain");
        TestHost host;
        qvktest::CallRecord record;
        record.source = host.AddImage(3, 9, 7);
        host.FillRandom(record.source, 3);
        record.sourcePixels = host.Pixels(record.source);
        if (masked) {
            record.mask = host.AddImage(2, 9, 7);
            record.maskPixels = host.Pixels(record.mask);
            record.maskOwned = true;
            host.SetMask(record.source, record.mask, QVKRect{0, 8, 0, 6}, true);
        }
        const int64_t before = liveArrays;
        QVKRect resultRect{0, -1, 0, -1};
        {
            const FailingArrayNew failing;
            record.result = reinterpret_cast<QVKImageHandle>(uintptr_t{0xBAD});
            record.ok =
                QVKGaussianBlur(&host, record.source, QVKRect{0, 8, 0, 6}, record.result, resultRect, 1.0f, 0, false);
        }
        EXPECT_FALSE(record.ok);
        EXPECT_TRUE(host.Calls().empty());
        EXPECT_EQ(liveArrays, before);
        EXPECT_EQ(qvktest::BrokenPromises(host, record), std::vector<std::string>{});

        // The same call with memory to spare gives its one array back.
        record.ok =
            QVKGaussianBlur(&host, record.source, QVKRect{0, 8, 0, 6}, record.result, resultRect, 1.0f, 0, false);
        EXPECT_TRUE(record.ok);
        EXPECT_EQ(liveArrays, before);
    }
}

TEST(AllocationFailure, SpotFilterAllocatesNoArray) {
    TestHost host;
    const QVKImageHandle source = host.AddImage(7, 11, 6);
    host.FillRandom(source, 4);
    QVKImageHandle result = nullptr;
    const FailingArrayNew failing;
    EXPECT_TRUE(QVKSpotFilter(&host, source, result, 5, 3, 20.0, 1.0, true, 50.0));
}

}  // namespace
