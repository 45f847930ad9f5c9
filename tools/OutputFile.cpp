#include "OutputFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Image.h"
#include "Progress.h"

namespace qvk {
namespace {

std::string DirectoryOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// The permissions open(2) would give a new file: 0666 less the process's umask. umask can only be read by
// setting it, so it is set back at once; this runs before any thread of the tool starts.
mode_t NewFileMode() {
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

}  // namespace

OutputFile::OutputFile(std::string path) : path_(std::move(path)) {
    std::string pattern = DirectoryOf(path_) + "/.qvk-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int descriptor = -1;
    {
        SignalsBlocked blocked;  // a signal now would leave the file behind, unknown to the handler
        descriptor = mkstemp(name.data());
        if (descriptor >= 0) SetTemporaryFile(name.data());
    }
    if (descriptor < 0) throw FileError("cannot write " + path_ + ": " + std::strerror(errno));
    temporaryPath_ = name.data();
    file_ = fdopen(descriptor, "wb");
    if (file_ == nullptr) {
        const int error = errno;
        close(descriptor);
        unlink(temporaryPath_.c_str());
        throw FileError("cannot write " + path_ + ": " + std::strerror(error));
    }
}

OutputFile::~OutputFile() {
    Discard();
}

void OutputFile::Discard() {
    if (file_ != nullptr) {
        std::fclose(file_);
        file_ = nullptr;
    }
    if (!temporaryPath_.empty()) {
        SignalsBlocked blocked;
        unlink(temporaryPath_.c_str());
        SetTemporaryFile("");
        temporaryPath_.clear();
    }
}

void OutputFile::Commit() {
    const auto fail = [this](int error) {
        Discard();
        throw FileError("cannot write " + path_ + ": " + std::strerror(error));
    };
    if (std::fflush(file_) != 0 || fchmod(fileno(file_), NewFileMode()) != 0 || fsync(fileno(file_)) != 0) {
        fail(errno);
    }
    std::FILE* closing = file_;
    file_ = nullptr;
    if (std::fclose(closing) != 0) fail(errno);
    // Once renamed, the output is complete: a signal from then on is held back until the process ends (and
    // then dropped), so the exit status never reports a failure for a file that was written.
    BlockSignalsForGood();
    if (std::rename(temporaryPath_.c_str(), path_.c_str()) != 0) fail(errno);
    SetTemporaryFile("");
    temporaryPath_.clear();
}

}  // namespace qvk
