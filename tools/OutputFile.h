// An output file that appears whole or not at all: written under a unique temporary name in the target's
// directory, then renamed over the target. Until Commit, the target is untouched; a failure or an early
// exit removes the temporary file.
#ifndef QVK_TOOL_OUTPUT_FILE_H
#define QVK_TOOL_OUTPUT_FILE_H

#include <cstdio>
#include <string>

namespace qvk {

class OutputFile {
public:
    explicit OutputFile(std::string path);  // FileError if the directory cannot take a new file
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    std::FILE* File() { return file_; }
    // Flushes the data to disk, gives the file the mode of a normally created one and renames it into place.
    void Commit();
    // Removes the temporary file; the target stays as it was.
    void Discard();

private:
    std::string path_;
    std::string temporaryPath_;
    std::FILE* file_ = nullptr;
};

}  // namespace qvk

#endif
