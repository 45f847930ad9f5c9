// Blurs an image through the dlopen'ed library, as a plug-in host does, and checks what it is handed.
#include <cstdio>

#include "DlopenLibrary.h"
#include "TestHost.h"

namespace {

int Fail(const char* what) {
    std::fprintf(stderr, "blur through the library: %s\n", what);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    void* library = qvktest::OpenLibrary(argc, argv);
    auto blur = qvktest::Resolve<qvktest::GaussianBlurFunction>(library, qvktest::kGaussianBlurSymbol);

    qvktest::TestHost host;
    const QVKImageHandle source = host.AddImage(3, 40, 30);
    host.Fill(source, 120);
    host.SetSample(source, 20, 15, 1, 255);
    const QVKImageHandle mask = host.AddImage(2, 40, 30);
    host.Fill(mask, 255);

    QVKImageHandle result = nullptr;
    QVKRect resultRect{0, -1, 0, -1};
    if (!blur(&host, source, QVKRect{0, 39, 0, 29}, result, resultRect, 1.0f, 0, false)) return Fail("returned false");
    if (result == nullptr || host.IsReleased(result)) return Fail("no live result handed over");
    if (resultRect.left != -3 || resultRect.right != 42 || resultRect.top != -3 || resultRect.bottom != 32)
        return Fail("wrong result rectangle");
    if (host.Width(result) != 46 || host.Height(result) != 36) return Fail("wrong result size");
    // Pixel (20, 15) of the source is at (23, 18) of the result: its green spike is spread, not lost.
    const uint32_t centre = host.Sample(result, 23, 18, 1);
    if (host.Sample(result, 23, 18, 0) != 120 || centre <= 120 || centre >= 255) return Fail("wrong pixels");
    if (host.LiveCreatedImages() != 1 || !host.Violations().empty()) return Fail("images leaked or misused");

    // With a mask the blurred mask comes attached; a refused request hands nothing over.
    host.SetMask(source, mask, QVKRect{0, 39, 0, 29}, false);
    QVKImageHandle masked = nullptr;
    QVKRect maskedRect{0, -1, 0, -1};
    if (!blur(&host, source, QVKRect{0, 39, 0, 29}, masked, maskedRect, 2.0f, 0, false) ||
        host.AttachedMask(masked) == nullptr)
        return Fail("masked blur gave no mask");
    QVKImageHandle refused = source;
    if (blur(&host, source, QVKRect{0, 39, 0, 29}, refused, maskedRect, 0.0f, 0, false) || refused != nullptr)
        return Fail("sigma 0 was not refused");

    dlclose(library);
    std::puts("blur export resolved, called and handed over its result");
    return 0;
}
