// What the public header promises a host, checked after one filter call on the test host: true with exactly
// one result handed over, or false with nothing; every image the engine created released exactly once or
// handed over; a mask given to the engine released exactly once; the source and its mask never released or
// written, and no byte beside their pixels touched. Free of any test framework, so fuzzers use it too.
#ifndef QVK_TEST_PROMISE_H
#define QVK_TEST_PROMISE_H

#include <cstdint>
#include <string>
#include <vector>

#include "TestHost.h"

namespace qvktest {

struct CallRecord {
    bool blur = true;                       // false: the spot filter
    bool ok = false;                        // what the export returned
    QVKImageHandle result = nullptr;        // the caller's handle after the call
    QVKImageHandle resultBefore = nullptr;  // the caller's handle before a spot-filter call (left alone on failure)
    QVKImageHandle source = nullptr;
    std::vector<uint8_t> sourcePixels;  // before the call
    QVKImageHandle mask = nullptr;      // the source's mask, if the host keeps one
    std::vector<uint8_t> maskPixels;    // before the call
    bool maskOwned = false;             // GetImageMask hands the mask over to be released
};

// Every promise the call broke, in words; empty when it kept them all.
std::vector<std::string> BrokenPromises(TestHost& host, const CallRecord& call);

}  // namespace qvktest

#endif
