// qvkfilters._host: the module's host of the engine. Python checks the arguments and lays the arrays out;
// this file hands their memory to the engine, runs the calls with the interpreter lock released and turns
// failures into exceptions.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "ArrayHost.h"
#include "Bands.h"
#include "Channels.h"
#include "Engine.h"

namespace py = pybind11;

namespace qvkpy {
namespace {

// The engine answered false for a reason the host did not cause (or the host refused a request).
struct FilterFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Shared by both ways of running a call. The first poll comes no sooner than this after the start,
// so a call that ends earlier reports no progress.
constexpr int kPollMilliseconds = 20;

// The rows of an image array as the engine reads them: `channels` interleaved samples of `itemSize` bytes
// per pixel, rows `strides[0]` apart. Python lays the arrays out; this only refuses what would be unsafe.
PixelRows RowsOf(py::array array, int32_t width, int32_t height, int32_t pixelBytes, bool writable, const char* what) {
    const py::ssize_t itemSize = array.itemsize();
    const bool shaped = (array.ndim() == 2 || array.ndim() == 3) && array.shape(0) == height && array.shape(1) == width;
    const py::ssize_t channels = array.ndim() == 3 ? array.shape(2) : 1;
    // Strides are compared only along axes longer than 1, since the stride of a single-element
    // axis addresses nothing and NumPy may hold any value there. For 16-bit RGB, channels *
    // itemSize is 3 * 2 = 6 bytes, which must equal both pixelBytes and the step between columns.
    if (!shaped || channels * itemSize != pixelBytes || (channels > 1 && array.strides(2) != itemSize) ||
        (width > 1 && array.strides(1) != pixelBytes) || (writable && !array.writeable())) {
        throw std::invalid_argument(std::string("internal layout error: ") + what + " is not laid out for the engine");
    }
    // With a single row the array's own stride means nothing, so the packed width stands in for
    // it.
    const int64_t rowBytes = height > 1 ? array.strides(0) : int64_t{width} * pixelBytes;
    // The client services report rowBytes as an int32_t, so a larger distance could not be passed
    // on. Negative distances are accepted: rows may run backwards through memory.
    if (rowBytes > INT32_MAX || rowBytes < -int64_t{INT32_MAX}) {
        throw std::invalid_argument(std::string(what) + " has rows more than 2^31 bytes apart");
    }
    // The engine never writes a source; the interface has no const pixel pointer.
    uint8_t* data = writable ? static_cast<uint8_t*>(array.mutable_data())
                             : const_cast<uint8_t*>(static_cast<const uint8_t*>(array.data()));
    return {data, rowBytes};
}

// The order is left, right, top, bottom, as in QVKRect, not left, top, right, bottom.
QVKRect RectOf(const std::array<int32_t, 4>& leftRightTopBottom) {
    return {leftRightTopBottom[0], leftRightTopBottom[1], leftRightTopBottom[2], leftRightTopBottom[3]};
}

// Rectangles include both edges, so left 10 and right 19 make 10 columns.
int32_t Width(const QVKRect& rect) {
    return rect.right - rect.left + 1;
}
int32_t Height(const QVKRect& rect) {
    return rect.bottom - rect.top + 1;
}

// The product is formed in 64 bits and may be negative: with rows stored backwards, a later row
// lies at a lower address.
PixelRows Offset(PixelRows rows, int64_t y) {
    return {rows.data + y * rows.rowBytes, rows.rowBytes};
}

// Copies as many rows and columns as `from` has, so the caller must know that `to` has room for
// them. Going row by row lets the two sides have different row distances.
void CopyRows(const HostImage& from, PixelRows to, int32_t pixelBytes) {
    // Equal start addresses mean that the engine wrote straight into the output rows; there is
    // nothing to copy, and memcpy must not be given overlapping memory.
    if (from.data == to.data) return;
    for (int64_t y = 0; y < from.height; ++y) {
        std::memcpy(to.data + y * to.rowBytes, from.data + y * from.rowBytes,
                    static_cast<size_t>(from.width) * pixelBytes);
    }
}

// One filter call of `bands.size()` engine calls: while they run without the interpreter lock, the calling
// thread checks for Ctrl-C and feeds `progress`; either raising cancels every band at its next report. A
// single call runs on the calling thread itself and checks at its progress reports.
struct CallRun {
    // Members are destroyed in reverse order, so the hosts go before the store and the flag they
    // refer to. Keep both declared ahead of `hosts`.
    ImageStore store;
    std::atomic<bool> cancelled{false};
    std::vector<std::unique_ptr<ArrayHost>> hosts;
    // One entry per host, at the same index: its share of the call's progress.
    std::vector<int64_t> weights;

    // Runs task(i) for each host and returns normally when nothing was raised meanwhile, even if
    // the engine calls failed; the caller has to look at their results. Needs the interpreter lock
    // on entry and holds it again on return.
    void Run(const std::function<void(size_t)>& task, const py::object& progress) {
        // Holds what a signal handler or the callback raised, since a Python exception must not
        // unwind through the engine or leave running threads behind. Declared outside the scopes
        // that release the lock, so it is also destroyed with the lock held.
        std::optional<py::error_already_set> pending;
        int64_t total = 0;
        for (int64_t weight : weights)
            total += weight;
        // No real fraction is -1, so the first poll reports even a 0. Later polls call back only
        // when the value has changed.
        double reported = -1;
        const auto poll = [&]() -> bool {
            // poll is called from code that runs with the interpreter lock released, so it takes
            // the lock for its own duration.
            py::gil_scoped_acquire acquire;
            try {
                // A non-zero answer means that a signal handler raised; error_already_set then
                // takes that exception over from the interpreter.
                if (PyErr_CheckSignals() != 0) throw py::error_already_set();
                if (!progress.is_none()) {
                    double sum = 0;
                    // Each band counts by its weight: with 3 rows finished and a band of 4 rows
                    // half done, the fraction is (3 * 1 + 4 * 0.5) / 7, about 0.71.
                    for (size_t i = 0; i < hosts.size(); ++i)
                        sum += hosts[i]->Fraction() * static_cast<double>(weights[i]);
                    const double fraction = total > 0 ? sum / static_cast<double>(total) : 0;
                    if (fraction != reported) {
                        reported = fraction;
                        progress(fraction);
                    }
                }
                return true;
            } catch (py::error_already_set& error) {
                pending.emplace(std::move(error));
                return false;
            }
        };
        // The two branches stop differently: here a false answer from poll makes the host refuse
        // the engine's report directly, while RunOnThreads sets `cancelled`, which the host of
        // every band reads at its next report.
        if (hosts.size() == 1) {
            // One engine call runs on this thread, which then answers the interpreter at its reports: no
            // thread to start, and the memory it touches stays this thread's.
            hosts[0]->PollAtReports(poll, std::chrono::milliseconds(kPollMilliseconds));
            py::gil_scoped_release release;
            task(0);
        } else {
            py::gil_scoped_release release;
            RunOnThreads(hosts.size(), task, poll, cancelled, kPollMilliseconds);
        }
        // Raised once the lock is back and no task is running. It comes before the caller examines
        // the results, so Ctrl-C is not reported as a filter failure, and it is raised even when
        // every engine call succeeded.
        if (pending) throw *pending;
    }

    // A host that ran out of memory decides the exception type, wherever it stands in the list;
    // otherwise the first host with a reason supplies the text. With a cancelled first band and a
    // second one out of memory, Python gets a MemoryError with the second band's reason.
    [[noreturn]] void Fail(const char* filter) {
        std::string why;
        for (const auto& host : hosts) {
            if (host->OutOfMemory()) {
                const std::string message = std::string("the engine's ") + filter + " failed: " + host->Failure();
                PyErr_SetString(PyExc_MemoryError, message.c_str());
                throw py::error_already_set();
            }
            if (why.empty()) why = host->Failure();
        }
        throw FilterFailure(std::string("the engine's ") + filter + " failed" + (why.empty() ? "" : " (" + why + ")"));
    }
};

// Checks all arrays, splits the target into bands, runs one engine call per band, then verifies
// each result before accepting it. `rectArgument` is the source area to blur; `targetArgument` is
// the part of the result wanted, and gives the size of `out` and `outMask`.
void Blur(const Engine& engine, const py::array& source, int32_t model, const py::object& mask,
          const std::array<int32_t, 4>& rectArgument, const std::array<int32_t, 4>& targetArgument,
          const py::array& out, const py::object& outMask, float sigma, int32_t kernelSize, bool noEdgeRenormalise,
          int32_t tileWidth, int32_t tileHeight, int32_t threads, const py::object& progress) {
    const int32_t pixelBytes = BytesPerPixel(model);
    // The mask model has a pixel size of its own, so it needs a separate test to be refused as an
    // image.
    if (pixelBytes == 0 || model == kMaskModel) throw std::invalid_argument("internal error: bad colour model");
    const int32_t width = static_cast<int32_t>(source.shape(1));
    const int32_t height = static_cast<int32_t>(source.shape(0));
    const QVKRect rect = RectOf(rectArgument), target = RectOf(targetArgument);
    const PixelRows sourceRows = RowsOf(source, width, height, pixelBytes, false, "image");
    const PixelRows outRows = RowsOf(out, Width(target), Height(target), pixelBytes, true, "output");
    PixelRows maskRows, outMaskRows;
    const bool masked = !mask.is_none();
    if (masked) {
        maskRows = RowsOf(mask.cast<py::array>(), width, height, 1, false, "mask");
        outMaskRows = RowsOf(outMask.cast<py::array>(), Width(target), Height(target), 1, true, "output mask");
    }

    // Throws for a kernel size the engine refuses, before any image is registered or thread
    // started.
    const KernelExtent extent = KernelExtentOf(sigma, kernelSize);
    const std::vector<QVKRect> bands =
        SplitIntoBands(target, threads, extent, tileWidth, tileHeight, pixelBytes, masked);
    CallRun call;
    const QVKImageHandle sourceHandle = call.store.AddSource(model, width, height, sourceRows, maskRows);
    for (const QVKRect& band : bands) {
        // Bands are in source coordinates but the output starts at row 0: for a target from row
        // 10, the band starting at row 15 writes from output row 5.
        const int64_t y = band.top - target.top;
        ResultRows result{model, Width(band), Height(band), Offset(outRows, y),
                          masked ? Offset(outMaskRows, y) : PixelRows{}};
        call.hosts.push_back(std::make_unique<ArrayHost>(call.store, result, tileWidth, tileHeight, call.cancelled));
        call.weights.push_back(Height(band));
    }
    // Each task writes only the elements at its own index, so these vectors need no lock as long
    // as they are not resized during the run.
    std::vector<QVKImageHandle> results(bands.size(), nullptr);
    // Goes in as the limit for each call and comes back as the area its result covers.
    std::vector<QVKRect> resultRects = bands;
    // char rather than bool: std::vector<bool> packs neighbouring flags into one word, and threads
    // setting them at the same time would race.
    std::vector<char> succeeded(bands.size(), 0);
    const GaussianBlurFunction blur = engine.GaussianBlur();
    call.Run(
        [&](size_t i) {
            succeeded[i] = blur(call.hosts[i].get(), sourceHandle, rect, results[i], resultRects[i], sigma, kernelSize,
                                noEdgeRenormalise);
        },
        progress);

    bool allSucceeded = true;
    for (size_t i = 0; i < bands.size(); ++i) {
        const HostImage* result = call.store.Find(results[i]);
        const QVKRect& band = bands[i];
        const QVKRect& got = resultRects[i];
        // The result must cover exactly its band; a smaller area would leave rows of the output
        // unwritten.
        const bool placed =
            got.left == band.left && got.right == band.right && got.top == band.top && got.bottom == band.bottom;
        if (!succeeded[i] || result == nullptr || !placed || result->model != model ||
            (masked && result->mask == nullptr)) {
            // The loop goes on, so bands that did succeed are still delivered; after a failure the
            // output array may be partly filled when the exception reaches Python.
            allSucceeded = false;
            continue;
        }
        // A result the engine did not create in the output rows is copied there.
        const int64_t y = band.top - target.top;
        CopyRows(*result, Offset(outRows, y), pixelBytes);
        if (masked) CopyRows(*result->mask, Offset(outMaskRows, y), 1);
    }
    if (!allSucceeded) call.Fail("blur");
}

// The effect is computed in one engine call over the whole image, so a single host receives all
// output rows and Run stays on the calling thread.
void Spot(const Engine& engine, const py::array& source, int32_t model, const py::array& out, int32_t centreX,
          int32_t centreY, double spotSize, double sharpness, bool applyDarkening, double darkening,
          const py::object& progress) {
    const int32_t pixelBytes = BytesPerPixel(model);
    if (pixelBytes == 0 || model == kMaskModel) throw std::invalid_argument("internal error: bad colour model");
    const int32_t width = static_cast<int32_t>(source.shape(1));
    const int32_t height = static_cast<int32_t>(source.shape(0));
    const PixelRows sourceRows = RowsOf(source, width, height, pixelBytes, false, "image");
    const PixelRows outRows = RowsOf(out, width, height, pixelBytes, true, "output");

    CallRun call;
    const QVKImageHandle sourceHandle = call.store.AddSource(model, width, height, sourceRows, PixelRows{});
    call.hosts.push_back(std::make_unique<ArrayHost>(call.store, ResultRows{model, width, height, outRows, {}}, 256,
                                                     256, call.cancelled));
    // With one host the weight cancels out, and the progress is that host's own fraction.
    call.weights.push_back(1);
    QVKImageHandle resultHandle = nullptr;
    bool succeeded = false;
    const SpotFilterFunction spot = engine.SpotFilter();
    call.Run(
        [&](size_t) {
            succeeded = spot(call.hosts[0].get(), sourceHandle, resultHandle, centreX, centreY, spotSize, sharpness,
                             applyDarkening, darkening);
        },
        progress);
    const HostImage* result = call.store.Find(resultHandle);
    // The handle stays null when the engine fails. Size and model are compared before the copy,
    // because CopyRows takes its extent from the result and would otherwise run past the output.
    if (!succeeded || result == nullptr || result->width != width || result->height != height ||
        result->model != model) {
        call.Fail("spot filter");
    }
    CopyRows(*result, outRows, pixelBytes);
}

}  // namespace
}  // namespace qvkpy

PYBIND11_MODULE(_host, m) {
    using namespace qvkpy;
    m.doc() = "The engine's host over NumPy arrays; use the functions of the qvkfilters package instead.";
    // FilterError derives from RuntimeError, so Python code that catches RuntimeError catches it
    // too. pybind11 itself turns std::invalid_argument into ValueError.
    py::register_exception<FilterFailure>(m, "FilterError", PyExc_RuntimeError);
    py::class_<Engine>(m, "Engine")
        .def(py::init<const std::string&>(), py::arg("path"))
        .def_property_readonly("path", &Engine::Path);
    m.def("blur", &Blur, py::arg("engine"), py::arg("source"), py::arg("model"), py::arg("mask"), py::arg("rect"),
          py::arg("target"), py::arg("out"), py::arg("out_mask"), py::arg("sigma"), py::arg("kernel_size"),
          py::arg("no_edge_renormalise"), py::arg("tile_width"), py::arg("tile_height"), py::arg("threads"),
          py::arg("progress"));
    m.def("spot", &Spot, py::arg("engine"), py::arg("source"), py::arg("model"), py::arg("out"), py::arg("centre_x"),
          py::arg("centre_y"), py::arg("spot_size"), py::arg("sharpness"), py::arg("apply_darkening"),
          py::arg("darkening"), py::arg("progress"));
    // Uses the same calculation as Blur, so Python sees the offsets that the band split works
    // with. The pair arrives as a tuple (first, last), and a refused kernel as ValueError.
    m.def(
        "kernel_extent",
        [](float sigma, int32_t kernelSize) {
            const KernelExtent extent = KernelExtentOf(sigma, kernelSize);
            return std::make_pair(extent.firstOffset, extent.lastOffset);
        },
        py::arg("sigma"), py::arg("kernel_size"));
    m.def("split_last_channel", &SplitLastChannel, py::arg("image"), py::arg("colour"), py::arg("alpha"),
          "The colour and the last channel of an image with alpha, into packed arrays.");
    m.def("join_last_channel", &JoinLastChannel, py::arg("colour"), py::arg("alpha"), py::arg("image"),
          "Packed colour and alpha into one packed image.");
    m.def("kernel_weights_vanish", &KernelWeightsVanish, py::arg("sigma"), py::arg("kernel_size"));
    m.def("live_images", &LiveImages, "Host images alive in this process (none between calls).");
}
