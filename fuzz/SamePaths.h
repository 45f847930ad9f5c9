// Differential runs: one fuzzed request on every execution path, each on a fresh host answering from the
// same bytes. Every run must keep the promise, and every path must show the host exactly what the plain
// kernels show it: the outcome, the result rectangle, the result's pixels (a handleless result's too), its
// attached mask, and every host call with its arguments and answer. A difference aborts, naming the path.
#ifndef QVK_FUZZ_SAME_PATHS_H
#define QVK_FUZZ_SAME_PATHS_H

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ExecutionPaths.h"
#include "FuzzHost.h"

namespace qvkfuzz {

// What the host can observe of one call.
struct Observed {
    bool ok = false;
    QVKRect resultRect{};
    std::vector<uint8_t> pixels, mask;
    std::vector<std::string> calls;

    Observed(TestHost& host, const qvktest::CallRecord& record, const QVKRect& rect) : ok(record.ok), resultRect(rect) {
        for (const qvktest::HostCall& call : host.Calls())
            calls.push_back(call.text + (call.threw ? " threw" : " = " + std::to_string(call.answer)));
        if (!ok) return;
        if (record.result == nullptr) {
            pixels = host.KeptHandlelessPixels();
        } else if (host.Exists(record.result)) {
            pixels = host.Pixels(record.result);
            if (const QVKImageHandle attached = host.AttachedMask(record.result)) mask = host.Pixels(attached);
        }
    }

    // What differs from `reference`, in words; empty when nothing does.
    std::vector<std::string> Differences(const Observed& reference) const {
        std::vector<std::string> differences;
        if (ok != reference.ok) differences.push_back(ok ? "succeeds" : "fails");
        if (!qvktest::operator==(resultRect, reference.resultRect))
            differences.push_back("result rectangle " + qvktest::ToString(resultRect));
        if (pixels != reference.pixels)
            differences.push_back(FirstDifference("result pixel byte", pixels, reference.pixels));
        if (mask != reference.mask) differences.push_back(FirstDifference("result mask byte", mask, reference.mask));
        for (size_t i = 0; i < std::max(calls.size(), reference.calls.size()); ++i) {
            const std::string seen = i < calls.size() ? calls[i] : "none";
            const std::string expected = i < reference.calls.size() ? reference.calls[i] : "none";
            if (seen == expected) continue;
            differences.push_back("host call " + std::to_string(i) + ": " + seen + ", plain: " + expected);
            break;
        }
        return differences;
    }

private:
    template <typename Bytes>
    static std::string FirstDifference(const char* what, const Bytes& seen, const Bytes& expected) {
        if (seen.size() != expected.size())
            return std::string(what) + "s: " + std::to_string(seen.size()) + ", plain " +
                   std::to_string(expected.size());
        size_t i = 0;
        while (seen[i] == expected[i])
            ++i;
        return std::string(what) + " " + std::to_string(i) + ": " + std::to_string(seen[i]) + ", plain " +
               std::to_string(expected[i]);
    }
};

// `call(host, faults, record, resultRect)` makes the case's call; false: the case is skipped.
template <typename Case, typename Call>
void RunOnEveryPath(const Case& c, FuzzInput& faults, Call call) {
    std::optional<Observed> reference;
    for (const ExecutionPath& path : ExecutionPaths()) {
        const OnPath on(path);
        FuzzHost host;
        qvktest::CallRecord record;
        QVKRect resultRect{0, -1, 0, -1};
        if (!call(c, host, faults, record, resultRect)) return;
        Check(host, record);
        Observed seen(host, record, resultRect);
        if (!reference) {
            reference = std::move(seen);
            continue;
        }
        const std::vector<std::string> differences = seen.Differences(*reference);
        if (differences.empty()) continue;
        for (const std::string& text : reference->calls)
            std::fprintf(stderr, "  plain: %s\n", text.c_str());
        for (const std::string& difference : differences)
            std::fprintf(stderr, "path %s differs from the plain kernels: %s\n", path.Name().c_str(),
                         difference.c_str());
        std::abort();
    }
}

}  // namespace qvkfuzz

#endif
