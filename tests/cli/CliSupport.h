// Running qvk in its own process, writing its inputs, and computing the expected results by calling the
// engine directly through dlopen with the test host (not the tool's services).
#ifndef QVK_CLI_SUPPORT_H
#define QVK_CLI_SUPPORT_H

#include <string>
#include <vector>

#include "EngineLibrary.h"
#include "Filters.h"
#include "Image.h"
#include "ImageFiles.h"

namespace qvkcli {

struct RunResult {
    int status = -1;  // the exit status, or -(signal) when a signal ended the process
    std::string out;
    std::string err;
};

// Runs `program` with `arguments` (no shell), capturing both streams.
RunResult RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                     const std::string& scratchDirectory);

// The same, sending `signal` to the process `delaySeconds` after it started (if it still runs).
RunResult RunAndSignal(const std::string& program, const std::vector<std::string>& arguments,
                       const std::string& scratchDirectory, int signal, double delaySeconds);

// A fresh directory that is removed with the object.
class ScratchDirectory {
public:
    ScratchDirectory();
    ~ScratchDirectory();
    const std::string& Path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    // The names of the files in it, sorted.
    std::vector<std::string> Names() const;

private:
    std::string path_;
};

// Seeded pseudo-random pixels; the alpha (if asked for) has a fully transparent block and partial values, and
// for 16-bit models a 16-bit alpha of every level, the faintest included.
qvk::Image RandomImage(int32_t width, int32_t height, int32_t model, bool withAlpha, uint32_t seed);
void WriteImage(const std::string& path, const qvk::Image& image);  // format from the extension
qvk::Image ReadImage(const std::string& path);
std::string ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const std::string& bytes);

// The engine called once on the whole image, as a plain host would: `rect` blurred, `resultRect` the limit
// (empty for the whole reach). The result's alpha is the mask the engine attached.
qvk::Image ReferenceBlur(const qvk::EngineLibrary& engine, const qvk::Image& input, QVKRect rect, QVKRect resultRect,
                         float sigma, int32_t kernelSize, bool noEdgeRenormalise);
// The spot filter once; the alpha passes through as the tool promises.
qvk::Image ReferenceSpot(const qvk::EngineLibrary& engine, const qvk::Image& input,
                         const qvk::SpotParameters& parameters);

// Where the two images first differ, or empty when size, model, pixels and alpha are all equal.
std::string Difference(const qvk::Image& expected, const qvk::Image& actual);

}  // namespace qvkcli

#endif
