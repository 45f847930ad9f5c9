// The filter commands of qvk, apart from its main so that the tests and the fuzzers run them as the tool does.
#ifndef QVK_TOOL_COMMANDS_H
#define QVK_TOOL_COMMANDS_H

#include "CommandLine.h"

namespace qvk {

// `blur` or `spot`: reads options.files[0] (every page, or options.page), filters it and writes
// options.files[1] through a temporary file renamed into place. Throws the tool's errors (UsageError,
// FileError, FilterError, InterruptedError); nothing is left behind on a throw.
void RunFilter(Options& options);

}  // namespace qvk

#endif
