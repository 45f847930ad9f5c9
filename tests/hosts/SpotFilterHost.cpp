// Filters an image through the dlopen'ed library and checks that the result is handed over: a live image of
// the source's model and size that the host now owns, with every working image given back.
#include <cstdio>

#include "DlopenLibrary.h"
#include "TestHost.h"

namespace {

int Fail(const char* what) {
    std::fprintf(stderr, "spot filter host: %s\n", what);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    void* library = qvktest::OpenLibrary(argc, argv);
    auto spotFilter = qvktest::Resolve<qvktest::SpotFilterFunction>(library, qvktest::kSpotFilterSymbol);

    qvktest::TestHost host;
    host.EnableProgress(100);
    // The layout stores the rows bottom-up with 3 bytes of padding, which gives the PaddingIntact
    // check below real bytes to look at.
    const QVKImageHandle source = host.AddImage(5, 40, 30, qvktest::Layout{3, true});
    host.FillRandom(source, 1);
    // This copy, taken before the call, serves two opposite checks: the result must differ from
    // it, and the source must still equal it.
    const std::vector<uint8_t> before = host.Pixels(source);

    QVKImageHandle result = nullptr;
    if (!spotFilter(&host, source, result, 20, 15, 20, 1, true, 60)) return Fail("the call failed");
    if (result == nullptr || !host.Exists(result) || host.IsReleased(result)) return Fail("no result handed over");
    if (host.Model(result) != 5 || host.Width(result) != 40 || host.Height(result) != 30) {
        return Fail("the result differs from the source in model or size");
    }
    if (host.Pixels(result) == before) return Fail("the result is unfiltered");
    if (host.Pixels(source) != before || !host.PaddingIntact(source)) return Fail("the source was changed");
    // The one created image still live is the result itself: a count of 2 would mean that a
    // working image was kept.
    if (host.LiveCreatedImages() != 1 || !host.Violations().empty()) return Fail("images were not given back");
    if (host.ProgressReports().empty() || host.ProgressReports().back() != 100) return Fail("progress incomplete");

    // Starting from the source's handle instead of null makes any other value written by the
    // refused call visible, null included.
    QVKImageHandle untouched = source;
    if (spotFilter(&host, source, untouched, 0, 0, 19, 1, false, 0) || untouched != source) {
        return Fail("a refused call answered true or wrote the result handle");
    }
    host.ReleaseByHost(result);
    dlclose(library);
    std::puts("spot filter export resolved, called and its result handed over");
    return 0;
}
