// Runs an engine operation and tells which code it raised, for tests of internals.
#ifndef QVK_TEST_RAISED_CODE_H
#define QVK_TEST_RAISED_CODE_H

#include <functional>
#include <optional>

#include "host/QVKClientServices.h"

namespace qvktest {

// The code of the QVKException the operation raised, or nothing when it returned normally. Any other
// exception escapes and fails the test: the engine throws nothing else.
inline std::optional<int32_t> RaisedCode(const std::function<void()>& operation) {
    try {
        operation();
    } catch (const QVKException& raised) {
        return raised.code;
    }
    return std::nullopt;
}

}  // namespace qvktest

#endif
